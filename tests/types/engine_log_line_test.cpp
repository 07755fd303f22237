// The per-thread engine log line: what it keeps of a line, and that threads ending with one
// filled in run no destructor over it.
#include "engine_log_line.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace talvoro {
namespace {

TEST(EngineLogLine, KeepsTheLineWithoutTrailingNewlinesAndSpaces)
{
    const std::string long_ascii(600, 'x');
    // 255 two-byte letters fill 510 bytes; the 256th would end past the capacity.
    std::string long_utf8;
    for (int i = 0; i < 300; ++i)
        long_utf8 += "\xC3\xA9";  // é
    const struct {
        std::string in, kept;
    } cases[] = {
        {"failed to open model\n", "failed to open model"},
        {"gguf: bad magic \r\n  \n", "gguf: bad magic"},
        {"no newline", "no newline"},
        {"\n\n", ""},
        {"", ""},
        {long_ascii, long_ascii.substr(0, EngineLogLine::CAPACITY)},
        {long_utf8, long_utf8.substr(0, 510)},
    };
    for (const auto& c : cases) {
        EngineLogLine line{};
        line.set(c.in.c_str());
        EXPECT_EQ(line.str(), c.kept) << c.in.substr(0, 40);
        EXPECT_EQ(line.empty(), c.kept.empty());
    }
}

TEST(EngineLogLine, ANewLineReplacesTheOldAndClearEmptiesIt)
{
    EngineLogLine line{};
    line.set("a much longer first line\n");
    line.set("second");
    EXPECT_EQ(line.str(), "second");
    line.clear();
    EXPECT_TRUE(line.empty());
    EXPECT_EQ(line.str(), "");
}

thread_local EngineLogLine t_line{};

TEST(EngineLogLine, ShortLivedThreadsKeepTheirOwnLine)
{
    t_line.set("main");
    for (int i = 0; i < 50; ++i) {
        std::string seen;
        std::thread worker([&] {
            seen = t_line.str();
            t_line.set("worker\n");
        });
        worker.join();
        EXPECT_EQ(seen, "");
    }
    EXPECT_EQ(t_line.str(), "main");
}

}  // namespace
}  // namespace talvoro
