// A Windows program for the Wine check: threads nobody waits for are started as fast as they
// can be while other threads are made and joined in the speech engine's way (a few workers for
// each piece of work). With detached threads, MinGW's thread library soon fails such a join
// ("resource deadlock avoided") or starts a thread without its work; started through
// start_background_thread, every join holds and every work runs. The fault needs a busy machine,
// so the program keeps every processor busy itself meanwhile.
//   win32_threads_check.exe [seconds]
#include "background_thread.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <vector>

int main(int argc, char** argv)
{
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 20;
    std::atomic<bool> stop{false};
    static std::atomic<long> started{0}, ran{0};
    std::vector<std::thread> spinners;
    for (unsigned i = 0; i < 4 * std::max(1u, std::thread::hardware_concurrency()); ++i)
        spinners.emplace_back([&] {
            while (!stop) {
            }
        });
    std::thread churn([&] {
        while (!stop) {
            try {
                talvoro::start_background_thread([] {
                    std::this_thread::sleep_for(std::chrono::microseconds(50));
                    ++ran;
                });
                ++started;
            } catch (const std::system_error& e) {
                std::printf("start failed: %s\n", e.what());
            }
        }
    });
    long rounds = 0, failures = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < until) {
        std::vector<std::thread> workers(3);
        std::atomic<int> done{0};
        try {
            for (std::thread& w : workers)
                w = std::thread([&done] { ++done; });
        } catch (const std::system_error& e) {
            ++failures;
            std::printf("create failed: %s\n", e.what());
        }
        for (std::thread& w : workers) {
            if (!w.joinable())
                continue;
            try {
                w.join();
            } catch (const std::system_error& e) {
                ++failures;
                std::printf("join failed: %s\n", e.what());
                w.detach();
            }
        }
        ++rounds;
    }
    stop = true;
    churn.join();
    for (std::thread& s : spinners)
        s.join();
    // The works still running finish within moments.
    for (int i = 0; i < 600 && ran.load() < started.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::printf("rounds=%ld failures=%ld started=%ld ran=%ld\n", rounds, failures, started.load(), ran.load());
    std::fflush(stdout);
    return failures == 0 && ran.load() == started.load() ? 0 : 1;
}
