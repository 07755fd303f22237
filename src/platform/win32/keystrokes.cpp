// Keystroke synthesis through SendInput, every event marked as this program's own.
#include "win32_parts.h"

#include "chord.h"

#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace talvoro::win32 {
namespace {

// ---- keystroke synthesis ----

// A key event of ours by virtual-key code, with the key's scan code filled in as a keyboard's would be:
// programs that read the scan code from the message (games, remote-desktop clients) see a real key.
INPUT key_input(int vk, bool up)
{
    INPUT in{};
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = static_cast<WORD>(vk);
    in.ki.wScan = static_cast<WORD>(MapVirtualKeyW(static_cast<UINT>(vk), MAPVK_VK_TO_VSC));
    in.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    in.ki.dwExtraInfo = OWN_INPUT_MARK;  // the listener tells our own keys from the user's
    return in;
}

std::vector<INPUT> chord_inputs(const std::vector<int>& keys)
{
    std::vector<INPUT> inputs;
    for (const ChordEvent& e : chord_events(keys))
        inputs.push_back(key_input(e.vk, e.up));
    return inputs;
}

std::vector<INPUT> release_inputs(const std::vector<int>& keys, UINT sent)
{
    std::vector<INPUT> inputs;
    for (int vk : chord_keys_left_down(keys, sent))
        inputs.push_back(key_input(vk, true));
    return inputs;
}

class Win32Synthesizer : public KeystrokeSynthesizer {
public:
    void press_key(int vk) override { _send({_key(vk, false)}); }
    void release_key(int vk) override { _send({_key(vk, true)}); }
    void send_chord(const std::vector<int>& keys) override { _send(chord_inputs(keys), &keys); }

    void type_text(const std::string& utf8) override
    {
        const std::wstring text = widen(utf8);
        std::vector<INPUT> inputs;
        inputs.reserve(text.size() * 2);
        for (std::size_t i = 0; i < text.size(); ++i) {
            const wchar_t c = text[i];
            if (c == L'\r' || c == L'\n') {
                if (c == L'\r' && i + 1 < text.size() && text[i + 1] == L'\n')
                    continue;  // CR LF is one line break
                inputs.push_back(_key(VK_RETURN, false));
                inputs.push_back(_key(VK_RETURN, true));
            } else {
                // Unicode input with wVk 0 types any character, whatever the keyboard layout.
                inputs.push_back(_unicode(c, false));
                inputs.push_back(_unicode(c, true));
            }
        }
        _send(inputs);
    }

    // Console windows and terminals on Windows paste on Ctrl+V as every other window does.
    PasteChord paste_chord() override { return PasteChord::CtrlV; }

    std::optional<std::uint64_t> focused_window() override
    {
        HWND foreground = GetForegroundWindow();
        if (!foreground)
            return std::nullopt;  // no window is in the foreground (one is being activated)
        DWORD process = 0;
        GetWindowThreadProcessId(foreground, &process);
        if (process == GetCurrentProcessId())
            return std::nullopt;  // our own menu or window: no window a dictation is for
        return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(foreground));
    }

private:
    static INPUT _key(int vk, bool up) { return key_input(vk, up); }

    static INPUT _unicode(wchar_t unit, bool up)
    {
        INPUT in{};
        in.type = INPUT_KEYBOARD;
        in.ki.wVk = 0;
        in.ki.wScan = static_cast<WORD>(unit);
        in.ki.dwFlags = KEYEVENTF_UNICODE | (up ? KEYEVENTF_KEYUP : 0);
        in.ki.dwExtraInfo = OWN_INPUT_MARK;
        return in;
    }

    // `chord`: the keys of a chord that `inputs` presses and releases; those that went down
    // before the system stopped taking events are released again.
    void _send(std::vector<INPUT> inputs, const std::vector<int>* chord = nullptr)
    {
        if (inputs.empty())
            return;
        std::lock_guard lock(_mutex);
        const UINT sent = SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
        if (chord && sent != inputs.size()) {
            std::vector<INPUT> up = release_inputs(*chord, sent);
            if (!up.empty())
                SendInput(static_cast<UINT>(up.size()), up.data(), sizeof(INPUT));
        }
        // Blocked input (another desktop, a higher-integrity window) is a failure, not success.
        if (sent != inputs.size())
            throw std::runtime_error(last_error_text(("keystrokes were not sent: " + std::to_string(sent) + " of " +
                                                      std::to_string(inputs.size()) + " events went through")
                                                         .c_str()));
    }

    std::mutex _mutex;
};

}  // namespace

std::shared_ptr<KeystrokeSynthesizer> make_synthesizer()
{
    return std::make_shared<Win32Synthesizer>();
}

}  // namespace talvoro::win32
