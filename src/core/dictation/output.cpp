#include "output.h"

#include "clipboard_text.h"
#include "key_state.h"
#include "keystroke_synthesizer.h"
#include "thread_name.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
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
    std::optional<QString> previous;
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

void sleep_ms(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace

void _wait_modifiers_released(KeyState& keys, int timeout_ms, int poll_ms)
{
    // Without this wait the paste would arrive as Ctrl+Alt+V while the user still holds the
    // hotkey's modifiers.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
        bool held = false;
        for (int vk : _MODIFIER_VKS) {
            const std::optional<bool> down = keys.is_down(vk);
            if (!down)
                return;  // the state cannot be read: go on without waiting
            held = held || *down;
        }
        if (!held)
            return;
        sleep_ms(poll_ms);
    }
    // The deadline passed: delivery goes on even with a modifier still held.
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

void deliver(const OutputFacilities& out, const QString& text, const QString& mode, bool restore_clipboard,
             bool trailing_space, const DeliveryTiming& timing)
{
    if (text.isEmpty())
        return;
    const QString full = trailing_space ? text + QChar(u' ') : text;

    if (mode == QLatin1String("type")) {
        _wait_modifiers_released(*out.keys, timing.modifier_timeout_ms, timing.modifier_poll_ms);
        out.kb->type_text(full.toStdString());
        return;
    }

    std::optional<QString> previous;
    if (restore_clipboard) {
        try {
            previous = QString::fromStdString(out.clipboard->read());
        } catch (const std::exception&) {
            previous.reset();  // restored later as the empty text
        }
    }
    if (!_set_clipboard(*out.clipboard, full, timing.clipboard_attempts, timing.clipboard_interval_ms)) {
        // Never paste what might be stale: type the text instead, and leave the clipboard be.
        _wait_modifiers_released(*out.keys, timing.modifier_timeout_ms, timing.modifier_poll_ms);
        out.kb->type_text(full.toStdString());
        return;
    }
    _wait_modifiers_released(*out.keys, timing.modifier_timeout_ms, timing.modifier_poll_ms);
    // Asked only now: the window that gets the keys is the one focused once the user lets go.
    _send_ctrl_v(*out.kb, out.kb->paste_chord());
    if (restore_clipboard) {
        const std::uint64_t mine = ++restore_generation;
        {
            std::lock_guard lock(pending_lock);
            pending_restore = PendingRestore{out.clipboard, full, previous, mine};
        }
        std::thread([delay = timing.restore_delay_ms, mine] {
            set_thread_name("clip-restore");
            sleep_ms(delay);
            // Taken by a newer paste's worker or by the program's end otherwise.
            if (const auto job = take_pending_restore(mine))
                _restore(*job->clipboard, job->delivered, job->previous, 0);
        }).detach();
    }
}

void restore_clipboard_now()
{
    if (const auto job = take_pending_restore(std::nullopt))
        _restore(*job->clipboard, job->delivered, job->previous, 0);
}

}  // namespace talvoro
