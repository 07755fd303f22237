// Saves a history or a settings file without end, printing "+" before each save and the step's
// number once the save has returned, so that a test can kill it at an arbitrary point of a save
// and tell whether it was inside one.
//   save_writer history|config <path> <tag>
// The file is loaded first, as the program does at start-up: a file that an earlier kill left
// unreadable shows up as a console line among the numbers.
#include "config.h"
#include "history.h"
#include "save_steps.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace talvoro;
namespace steps = talvoro::test::save_steps;

int main(int argc, char** argv)
{
    if (argc != 4)
        return 2;
    const QString path = QString::fromLocal8Bit(argv[2]);
    const int tag = std::atoi(argv[3]);
    auto begin = [] {
        std::fputs("+\n", stdout);
        std::fflush(stdout);
    };
    auto report = [](long step) {
        std::printf("%ld\n", step);
        std::fflush(stdout);
    };
    if (!std::strcmp(argv[1], "history")) {
        long next_time = 0;
        History history(path, [&next_time] { return steps::history_time(next_time++); });
        for (long step = 0;; ++step) {
            begin();
            history.add(steps::history_text(tag, step));
            report(step);
        }
    }
    if (!std::strcmp(argv[1], "config")) {
        Config config(path);
        for (long step = 0;; ++step) {
            steps::config_step(config, tag, step);
            begin();
            config.save();
            report(step);
        }
    }
    return 2;
}
