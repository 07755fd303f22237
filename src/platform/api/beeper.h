#pragma once
// A short tone on the default sound output.

namespace talvoro {

class Beeper {
public:
    virtual ~Beeper() = default;
    // Sounds `freq` Hz for `dur_ms` milliseconds and returns when it has finished. Silent where
    // there is no output; may throw std::runtime_error on failure.
    virtual void beep(int freq, int dur_ms) = 0;
};

}  // namespace talvoro
