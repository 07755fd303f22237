// kill -9 of a process in the middle of its saves, many times over, for each file the program
// rewrites (history.json, config.json): the file left behind must always be readable and hold
// exactly the content of the last save that returned or of the one under way, never a mix,
// never a part. TALVORO_KILL_RUNS sets the number of kills per file (default 40; long runs:
// TALVORO_KILL_RUNS=1000).
#include "config.h"
#include "history.h"
#include "save_steps.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <functional>
#include <random>
#include <thread>

using namespace talvoro;
namespace steps = talvoro::test::save_steps;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

// One kind of file: how the writer is asked to save it, and what the file holds after `done`
// saves of a run (done >= 1), given the bytes the file held when the run began.
struct KillCase {
    const char* mode;
    const char* file_name;
    std::function<QByteArray(int tag, long done, const QByteArray& before)> after;
    // Loads the file as the program does; an empty string when that went quietly.
    std::function<std::string(const QString& path)> reload;
};

std::vector<Json> history_entries_of(const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return {};
    const Json list = parse_json_strict(bytes);
    return std::vector<Json>(list.begin(), list.end());
}

QByteArray history_after(int tag, long done, const QByteArray& before)
{
    std::vector<Json> entries;
    for (long step = done - 1; step >= 0 && entries.size() < static_cast<std::size_t>(History::MAX_ENTRIES); --step) {
        Json e = Json::object();
        e["ts"] = steps::history_time(step);
        e["text"] = from_qstring(steps::history_text(tag, step).trimmed());
        entries.push_back(std::move(e));
    }
    for (const Json& old : history_entries_of(before)) {
        if (entries.size() == static_cast<std::size_t>(History::MAX_ENTRIES))
            break;
        entries.push_back(old);
    }
    return History::to_file_bytes(entries);
}

QByteArray config_after(int tag, long done, const QByteArray&)
{
    Config expected(QStringLiteral("/nonexistent/for/the/expectation.json"));
    steps::config_step(expected, tag, done - 1);
    return write_json(expected.as_dict(), JsonStyle{2, true});
}

std::string reload_history(const QString& path)
{
    CaptureStdout();
    History reread(path);
    return GetCapturedStdout();
}

std::string reload_config(const QString& path)
{
    CaptureStdout();
    Config reread(path);
    return GetCapturedStdout();
}

int kill_runs()
{
    return qEnvironmentVariableIsSet("TALVORO_KILL_RUNS") ? qEnvironmentVariableIntValue("TALVORO_KILL_RUNS") : 40;
}

// What the writer printed: the number of saves that returned, and whether it was inside a save
// when it died. Any other output (a console line) fails the test.
struct WriterOutput {
    long done = 0;
    bool inside_save = false;
};

WriterOutput parse_output(const QByteArray& output)
{
    WriterOutput out;
    for (const QByteArray& line : output.split('\n')) {
        if (line.isEmpty())
            continue;
        if (line == "+") {
            EXPECT_FALSE(out.inside_save) << "two saves began at once";
            out.inside_save = true;
            continue;
        }
        bool ok = false;
        const long step = line.toLong(&ok);
        EXPECT_TRUE(ok && step == out.done && out.inside_save) << "unexpected writer output: " << line.toStdString();
        out.inside_save = false;
        ++out.done;
    }
    return out;
}

class SaveKillTest : public ::testing::TestWithParam<KillCase> {
protected:
    QTemporaryDir dir;
};

TEST_P(SaveKillTest, FileHoldsTheOldOrTheNewContentAfterEveryKill)
{
    const KillCase& c = GetParam();
    const QString file = QDir(dir.path()).filePath(QString::fromLatin1(c.file_name));
    const int runs = kill_runs();
    std::mt19937 rng(20240601);
    int inside = 0, in_flight = 0, leftovers = 0;
    for (int run = 0; run < runs; ++run) {
        const QByteArray before = QFile::exists(file) ? test::read_file(file) : QByteArray();
        QProcess writer;
        writer.start(QStringLiteral(TALVORO_SAVE_WRITER), {QString::fromLatin1(c.mode), file, QString::number(run)});
        ASSERT_TRUE(writer.waitForStarted()) << writer.errorString().toStdString();
        // Let it finish a random number of saves, then kill it wherever it is.
        const long wanted = 1 + static_cast<long>(rng() % 30);
        QByteArray output;
        while (output.count('\n') < 2 * wanted && writer.waitForReadyRead(60000))
            output += writer.readAllStandardOutput();
        ASSERT_GE(output.count('\n'), 2 * wanted) << "the writer stopped early: " << output.toStdString();
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 2000));
        writer.kill();
        ASSERT_TRUE(writer.waitForFinished(60000));
        output += writer.readAllStandardOutput();
        const WriterOutput seen = parse_output(output);
        const long done = seen.done;
        ASSERT_GE(done, 1);
        inside += seen.inside_save ? 1 : 0;

        // Temporary files of an interrupted save: no reader ever takes them for the file.
        const QStringList temps = QDir(dir.path()).entryList({QString::fromLatin1(c.file_name) + "?*"},
                                                             QDir::Files | QDir::Hidden | QDir::System);
        leftovers += static_cast<int>(temps.size());
        for (const QString& name : temps)
            QFile::remove(QDir(dir.path()).filePath(name));

        // The save of step `done` may have been under way, or even finished unreported.
        const QByteArray stored = test::read_file(file);
        const QByteArray last = c.after(run, done, before);
        const QByteArray next = c.after(run, done + 1, before);
        if (stored == next)
            ++in_flight;
        ASSERT_TRUE(stored == last || stored == next)
            << "run " << run << " after " << done << " saves: the file holds neither the last saved content nor "
            << "the next one (" << stored.size() << " bytes; expected " << last.size() << " or " << next.size() << ")";
        EXPECT_EQ(c.reload(file), "") << "run " << run;
    }
    std::printf("[ figures  ] %s: %d kills, %d inside a save (%d of them after its rename), %d temporary files "
                "left, every file whole\n",
                c.file_name, runs, inside, in_flight, leftovers);
}

INSTANTIATE_TEST_SUITE_P(Files, SaveKillTest,
                         ::testing::Values(KillCase{"history", "history.json", history_after, reload_history},
                                           KillCase{"config", "config.json", config_after, reload_config}),
                         [](const auto& info) { return std::string(info.param.mode); });

}  // namespace
