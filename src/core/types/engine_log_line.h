#pragma once
// One line of an engine's log kept for the thread that caused it, so that a failure can say why.
// Deliberately trivially destructible: it lives in thread_local storage, and MinGW's runtime
// frees that storage before it runs the destructors of thread_local objects, so a thread_local
// std::string crashes the program whenever a short-lived worker thread ends.
#include <cstddef>
#include <string>
#include <type_traits>

namespace talvoro {

struct EngineLogLine {
    static constexpr std::size_t CAPACITY = 511;
    char text[CAPACITY + 1];
    std::size_t length;

    bool empty() const { return length == 0; }
    void clear() { length = 0; }
    // Keeps `line` without its trailing newlines and spaces, cut to CAPACITY bytes (never
    // inside a UTF-8 sequence).
    void set(const char* line)
    {
        std::size_t n = 0;
        while (n < CAPACITY && line[n] != '\0')
            ++n;
        if (line[n] != '\0')
            while (n > 0 && (static_cast<unsigned char>(line[n]) & 0xC0) == 0x80)
                --n;
        while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r' || line[n - 1] == ' '))
            --n;
        for (std::size_t i = 0; i < n; ++i)
            text[i] = line[i];
        length = n;
    }
    std::string str() const { return std::string(text, length); }
};
static_assert(std::is_trivially_destructible_v<EngineLogLine>);

}  // namespace talvoro
