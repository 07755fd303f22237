#include "output_archive.h"

#include "config.h"
#include "console.h"
#include "talvoro.h"

#include <QDir>
#include <QFile>
#include <stdexcept>

namespace talvoro {
namespace {

const char* const DATA_FOLDER = "Data";
const char* const TRANSCRIPT_FOLDER = "Raw Speech-to-Text Dictation";

// "[HH:MM:SS] text" and a line break; line breaks inside the text use the platform's form too.
QByteArray record_bytes(const QString& text, const QDateTime& when)
{
    QString record = QLatin1Char('[') + when.toString(QStringLiteral("HH:mm:ss")) +
                     QStringLiteral("] ") + text.trimmed() + QLatin1Char('\n');
    record.replace(QLatin1Char('\n'), QString::fromLatin1(LINE_ENDING));
    return record.toUtf8();
}

void append_record(const QString& folder, const QString& text, const LocalClock& clock)
{
    if (!QDir().mkpath(folder))
        throw std::runtime_error(QStringLiteral("cannot create the folder '%1'").arg(folder).toStdString());
    // One reading of the clock names the file and stamps the record, so a dictation saved a
    // moment before midnight goes to the day that is ending.
    const QDateTime now = clock();
    const QString path = QDir(folder).filePath(now.toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(".txt"));
    const QByteArray bytes = record_bytes(text, now);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        throw std::runtime_error(
            QStringLiteral("cannot open '%1': %2").arg(path, file.errorString()).toStdString());
    if (file.write(bytes) != bytes.size() || !file.flush())
        throw std::runtime_error(
            QStringLiteral("cannot write '%1': %2").arg(path, file.errorString()).toStdString());
    file.close();
}

}  // namespace

QString _transcript_dir()
{
    // Native separators: the settings window shows this path to the user.
    return QDir::toNativeSeparators(QDir(config_dir()).filePath(
        QStringLiteral("%1/%2").arg(QLatin1String(DATA_FOLDER), QLatin1String(TRANSCRIPT_FOLDER))));
}

const QString& TRANSCRIPT_DIR()
{
    static const QString dir = _transcript_dir();
    return dir;
}

void save_transcript_to(const QString& folder, const QString& text, const LocalClock& clock)
{
    try {
        append_record(folder, text, clock);
    } catch (const std::exception& e) {
        console_line("output", QStringLiteral("transcript save failed: %1").arg(QString::fromUtf8(e.what())));
    }
}

void save_transcript(const QString& text)
{
    try {
        save_transcript_to(TRANSCRIPT_DIR(), text, [] { return QDateTime::currentDateTime(); });
    } catch (const std::exception& e) {
        // TRANSCRIPT_DIR() fails only when the settings folder cannot be created.
        console_line("output", QStringLiteral("transcript save failed: %1").arg(QString::fromUtf8(e.what())));
    }
}

}  // namespace talvoro
