#pragma once
// The clipboard's text, readable and writable from any thread.
#include <string>

namespace talvoro {

class ClipboardText {
public:
    virtual ~ClipboardText() = default;
    // The clipboard's current text in UTF-8; empty when it holds no text. Throws
    // std::runtime_error when the clipboard cannot be read.
    virtual std::string read() = 0;
    // Replaces the clipboard's content with `utf8`. Throws std::runtime_error on failure.
    virtual void write(const std::string& utf8) = 0;
    // Before the program ends: text that only we hold would go with us, so it is handed to the
    // desktop's clipboard keeper where there is one. Never throws.
    virtual void keep_after_exit() {}
};

}  // namespace talvoro
