#pragma once
// The transcript archive of the output module: every dictation appended to a text file per day,
// a lasting, dated record beside the rolling history.
#include <QDateTime>
#include <QString>
#include <functional>

namespace talvoro {

// The local date and time; read once per record.
using LocalClock = std::function<QDateTime()>;

// Appends "[HH:MM:SS] text" and a line break to today's file ("yyyy-MM-dd.txt") in
// TRANSCRIPT_DIR(). Never throws: a failure is the console line
// "[output] transcript save failed: {exc}".
void save_transcript(const QString& text);

// The same into `folder`, with the date and time taken from one call of `clock`.
void save_transcript_to(const QString& folder, const QString& text, const LocalClock& clock);

// The transcript folder: Data/Raw Speech-to-Text Dictation in the settings folder (which it
// creates). Computed from the environment at each call.
QString _transcript_dir();

// The transcript folder, computed once on first use and fixed for the life of the process.
// Start-up touches it so that it follows the environment the program started with.
const QString& TRANSCRIPT_DIR();

}  // namespace talvoro
