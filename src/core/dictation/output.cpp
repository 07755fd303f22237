#include "output.h"
#include "background_thread.h"

#include "clipboard_text.h"
#include "console.h"
#include "key_state.h"
#include "keystroke_synthesizer.h"
#include "thread_name.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace talvoro {
namespace {

constexpr int VK_SHIFT_KEY = 16;
constexpr int VK_CONTROL_KEY = 17;
constexpr int VK_V_KEY = 0x56;

// Numbers the pastes' restores. Two workers of pastes in quick succession wake in no
// guaranteed order; were the second to wake first, it would put back the first dictation's text
// and the first would then "restore" the original over it. Only the newest paste's restore is
// kept, which is what the exact-match rule gives when they wake in order.
std::atomic<std::uint64_t> restore_generation{0};

// The newest paste's restore until its worker (or the program's end) takes it.
struct PendingRestore {
    std::shared_ptr<ClipboardText> clipboard;
    QString delivered;
    std::optional<ClipboardContents> previous;
    std::uint64_t generation = 0;
};
std::mutex pending_lock;
std::optional<PendingRestore> pending_restore;

// The pending restore, when it is `generation`'s (any one's when none is given).
std::optional<PendingRestore> take_pending_restore(std::optional<std::uint64_t> generation)
{
    std::lock_guard lock(pending_lock);
    if (!pending_restore || (generation && pending_restore->generation != *generation))
        return std::nullopt;
    std::optional<PendingRestore> out = std::move(pending_restore);
    pending_restore.reset();
    return out;
}

QString with_trailing_space(const QString& text, bool trailing_space)
{
    return trailing_space ? text + QChar(u' ') : text;
}

void sleep_ms(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace

void _wait_keys_released(KeyState& keys, const std::vector<int>& extra, int timeout_ms, int poll_ms, int limit_ms,
                         const KeysHeldNotice& keys_held)
{
    // Without this wait the paste would arrive as Ctrl+Alt+V while the user still holds the
    // hotkey's modifiers, and a typed text would lose its first letter to the hotkey's own key.
    std::vector<int> vks(std::begin(_MODIFIER_VKS), std::end(_MODIFIER_VKS));
    for (int vk : extra)
        if (std::find(vks.begin(), vks.end(), vk) == vks.end())
            vks.push_back(vk);
    const auto start = std::chrono::steady_clock::now();
    bool told = false;
    for (;;) {
        bool held = false;
        for (int vk : vks) {
            const std::optional<bool> down = keys.is_down(vk);
            if (!down)
                return;  // the state cannot be read: go on without waiting
            held = held || *down;
        }
        if (!held)
            return;
        const auto waited = std::chrono::steady_clock::now() - start;
        if (waited >= std::chrono::milliseconds(limit_ms))
            throw std::runtime_error("keys were still held, so the text was not inserted (it is in the history)");
        if (!told && waited >= std::chrono::milliseconds(timeout_ms)) {
            told = true;
            if (keys_held)
                keys_held();
        }
        sleep_ms(poll_ms);
    }
}

bool _set_clipboard(ClipboardText& clipboard, const QString& text, int attempts, int interval_ms)
{
    const std::string wanted = text.toStdString();
    for (int i = 0; i < attempts; ++i) {
        std::string seen;
        try {
            clipboard.write(wanted);
            seen = clipboard.read();
        } catch (const std::exception&) {
            return false;
        }
        if (seen == wanted)
            return true;
        sleep_ms(interval_ms);
    }
    return false;
}

void _send_ctrl_v(KeystrokeSynthesizer& kb, PasteChord chord)
{
    std::vector<int> keys{VK_CONTROL_KEY};
    if (chord == PasteChord::CtrlShiftV)
        keys.push_back(VK_SHIFT_KEY);
    keys.push_back(VK_V_KEY);
    kb.send_chord(keys);
}

void _restore(ClipboardText& clipboard, const QString& delivered, const std::optional<QString>& previous,
              int delay_ms, const std::function<bool()>& superseded)
{
    sleep_ms(delay_ms);
    if (superseded && superseded())
        return;
    try {
        // Only our own text is replaced: anything else was copied since, and is the user's.
        if (clipboard.read() == delivered.toStdString())
            clipboard.write(previous ? previous->toStdString() : std::string());
    } catch (...) {
        // A failed restore leaves the clipboard as it is, silently.
    }
}

void _restore_contents(ClipboardText& clipboard, const QString& delivered,
                       const std::optional<ClipboardContents>& previous)
{
    try {
        // Only our own text is replaced: anything else was copied since, and is the user's.
        if (clipboard.read() == delivered.toStdString())
            clipboard.write_all(previous ? *previous : ClipboardContents{});
    } catch (...) {
        // A failed restore leaves the clipboard as it is, silently.
    }
}

namespace {

// The user's clipboard content, to be put back after a paste; none past the size limit.
std::optional<ClipboardContents> user_contents(ClipboardText& clipboard)
{
    // A paste whose restore still waits left its own text on the clipboard: the user's content
    // is what that restore would have put back, and it is handed on to this paste's restore.
    // It stays pending until this paste's restore replaces it, should this one end up typing.
    std::optional<PendingRestore> earlier;
    {
        std::lock_guard lock(pending_lock);
        earlier = pending_restore;
    }
    if (earlier && earlier->clipboard.get() == &clipboard && earlier->previous &&
        clipboard.read() == earlier->delivered.toStdString())
        return earlier->previous;
    // Every format the clipboard offers is put back, an image or a formatted text as well.
    return clipboard.read_all(RESTORE_LIMIT_BYTES);
}

}  // namespace

void copy_for_paste(ClipboardText& clipboard, const QString& text, bool trailing_space, const DeliveryTiming& timing)
{
    if (!_set_clipboard(clipboard, with_trailing_space(text, trailing_space), timing.clipboard_attempts,
                        timing.clipboard_interval_ms))
        throw std::runtime_error("the clipboard did not take the text");
}

bool deliver(const OutputFacilities& out, const QString& text, const QString& mode, bool restore_clipboard,
             bool trailing_space, const DeliveryTiming& timing, const KeysHeldNotice& keys_held,
             const StillTarget& still_target)
{
    if (text.isEmpty())
        return true;
    if (!out.kb->can_send()) {
        copy_for_paste(*out.clipboard, text, trailing_space, timing);
        return false;
    }
    const QString full = with_trailing_space(text, trailing_space);
    const std::vector<int> hotkey_keys = out.hotkey_keys ? out.hotkey_keys() : std::vector<int>{};
    // Asked once the user has let go: until then the focus may still be on its way back.
    const auto wait_and_check_target = [&] {
        _wait_keys_released(*out.keys, hotkey_keys, timing.modifier_timeout_ms, timing.modifier_poll_ms,
                            timing.release_limit_ms, keys_held);
        return !still_target || still_target();
    };
    // Types the text into the target; when the focus has left it, the text goes onto the
    // clipboard instead, for the user to paste where they mean to.
    // Keys that cannot be sent (a desktop that refused them, or closed their session) leave the
    // text on the clipboard for the user to paste: the dictation is then "copied", never lost.
    const auto keys_failed = [&](const std::exception& e) {
        console_line("output", QStringLiteral("the keys could not be sent (%1): the text is left on the clipboard")
                                   .arg(QString::fromUtf8(e.what())));
    };
    const auto type_or_copy = [&] {
        if (!wait_and_check_target()) {
            copy_for_paste(*out.clipboard, text, trailing_space, timing);
            return false;
        }
        try {
            out.kb->type_text(full.toStdString());
        } catch (const std::runtime_error& e) {
            keys_failed(e);
            copy_for_paste(*out.clipboard, text, trailing_space, timing);
            return false;
        }
        return true;
    };

    if (mode == QLatin1String("type"))
        return type_or_copy();

    std::optional<ClipboardContents> previous;
    if (restore_clipboard) {
        try {
            previous = user_contents(*out.clipboard);
        } catch (const std::exception& e) {
            // Pasting now would leave nothing to put back: the user's clipboard stays as it is.
            console_line("output", QStringLiteral("the clipboard could not be read (%1): the text is typed instead")
                                       .arg(QString::fromUtf8(e.what())));
            return type_or_copy();
        }
        if (!previous) {
            console_line("output", QStringLiteral("the clipboard holds more than %1 MB: it is not restored after "
                                                  "this paste").arg(RESTORE_LIMIT_BYTES >> 20));
            restore_clipboard = false;
        }
    }
    if (!_set_clipboard(*out.clipboard, full, timing.clipboard_attempts, timing.clipboard_interval_ms)) {
        // Never paste what might be stale: type the text instead, and leave the clipboard be.
        return type_or_copy();
    }
    if (!wait_and_check_target())
        return false;  // the text stays on the clipboard, for the user to paste
    // Asked only now: the window that gets the keys is the one focused once the user lets go.
    try {
        _send_ctrl_v(*out.kb, out.kb->paste_chord());
    } catch (const std::runtime_error& e) {
        keys_failed(e);
        return false;  // the text is on the clipboard already, and the user's is not put back over it
    }
    if (restore_clipboard) {
        const std::uint64_t mine = ++restore_generation;
        {
            std::lock_guard lock(pending_lock);
            pending_restore = PendingRestore{out.clipboard, full, previous, mine};
        }
        start_background_thread([delay = timing.restore_delay_ms, mine] {
            set_thread_name("clip-restore");
            sleep_ms(delay);
            // Taken by a newer paste's worker or by the program's end otherwise.
            if (const auto job = take_pending_restore(mine))
                _restore_contents(*job->clipboard, job->delivered, job->previous);
        });
    }
    return true;
}

void restore_clipboard_now()
{
    if (const auto job = take_pending_restore(std::nullopt))
        _restore_contents(*job->clipboard, job->delivered, job->previous);
}

}  // namespace talvoro
