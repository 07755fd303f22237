#pragma once
// Failures the user has to act on (a settings or history file that could not be read, a save
// that failed, a hotkey that could not be installed). Their console lines are for whoever reads
// the console; a tray program's user never does, so the same failures are also handed, as one
// line of plain text, to the part of the program that shows them on screen.
#include <QString>
#include <functional>

namespace talvoro {

using NoticeReceiver = std::function<void(const QString& text)>;

// Hands `text` to the receiver, on the calling thread; kept until a receiver is set when there
// is none yet. Safe from any thread; never throws.
void user_notice(const QString& text);

// Sets the one receiver (an empty one removes it). The notices given before are handed to it
// at once, in the order they were given. The receiver must not call user_notice itself.
void set_notice_receiver(NoticeReceiver receiver);

}  // namespace talvoro
