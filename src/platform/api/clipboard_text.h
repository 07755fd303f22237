#pragma once
// The clipboard's text, readable and writable from any thread; and its whole content, in every
// format it offers, so that a paste can put back an image or a formatted text it replaced.
#include <optional>
#include <string>
#include <vector>

namespace talvoro {

// One format of the clipboard's content as the system names it (an X target such as
// "image/png" with the type and unit size of its data, or a Windows clipboard format number).
struct ClipboardFormat {
    std::string name;
    std::string type;
    int unit = 8;
    std::string data;
};
using ClipboardContents = std::vector<ClipboardFormat>;

// The name under which the default read_all and write_all keep the text.
inline constexpr const char* CLIPBOARD_TEXT_FORMAT = "text/plain;charset=utf-8";

class ClipboardText {
public:
    virtual ~ClipboardText() = default;
    // The clipboard's current text in UTF-8; empty when it holds no text. Throws
    // std::runtime_error when the clipboard cannot be read.
    virtual std::string read() = 0;
    // Replaces the clipboard's content with `utf8`: a text put there to be pasted, which
    // clipboard histories, cloud sync and clipboard watchers are asked to leave out where the
    // system has a way to say so. Throws std::runtime_error on failure.
    virtual void write(const std::string& utf8) = 0;
    // Before the program ends: text that only we hold would go with us, so it is handed to the
    // desktop's clipboard keeper where there is one. Never throws.
    virtual void keep_after_exit() {}

    // Everything the clipboard holds now, every format it offers; none when the formats
    // together hold more than `limit_bytes`. Throws std::runtime_error when it cannot be read.
    // Where a backend knows no formats: the text alone.
    virtual std::optional<ClipboardContents> read_all(std::size_t limit_bytes)
    {
        std::string text = read();
        if (text.size() > limit_bytes)
            return std::nullopt;
        if (text.empty())
            return ClipboardContents{};
        return ClipboardContents{{CLIPBOARD_TEXT_FORMAT, CLIPBOARD_TEXT_FORMAT, 8, std::move(text)}};
    }
    // Makes `contents` the clipboard's content, every format of it; an empty one leaves the
    // empty text. Throws std::runtime_error on failure.
    virtual void write_all(const ClipboardContents& contents)
    {
        for (const ClipboardFormat& f : contents) {
            if (f.name == CLIPBOARD_TEXT_FORMAT) {
                write(f.data);
                return;
            }
        }
        write({});
    }
};

}  // namespace talvoro
