/*
 * Checks the plain-text transcript archive: one file per day, named by date, with a time stamp in
 * front of each record. The archive tests call save_transcript_to() with a folder and a clock of
 * their own, so the bytes are predictable. The TranscriptDir tests use the process-wide folder
 * instead, which ArchiveEnvironment settles before the tests start. Failed saves are expected as
 * console lines, so those tests capture standard output.
 */
#include "output_archive.h"
#include "talvoro.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <csignal>
#include <sys/resource.h>

using namespace talvoro;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

// The transcript folder is fixed at its first use for the whole process, so the process gets
// one settings folder before any test runs.
class ArchiveEnvironment : public ::testing::Environment {
public:
    // The order matters: the settings folder is redirected first, then TRANSCRIPT_DIR() is called
    // and fixes its value, and then the disk is looked at, before a save could create the folder.
    void SetUp() override
    {
        appdata = std::make_unique<test::TempAppData>();
        first_dir = TRANSCRIPT_DIR();
        existed_at_first_use = QFileInfo::exists(first_dir);
    }
    void TearDown() override { appdata.reset(); }

    // Held by pointer because the redirection has to begin in SetUp(), not when this object is
    // built during static initialisation.
    std::unique_ptr<test::TempAppData> appdata;
    QString first_dir;
    // Starts as true so that the check for a folder not yet created fails if SetUp() did not run.
    bool existed_at_first_use = true;
};

// Registered during static initialisation, so it is in place before the tests are run. GoogleTest
// takes ownership and deletes the object; this pointer is for reading its fields.
ArchiveEnvironment* const ENVIRONMENT =
    static_cast<ArchiveEnvironment*>(::testing::AddGlobalTestEnvironment(new ArchiveEnvironment));

// Without a time zone argument QDateTime means local time, which is what the file names and stamps
// are expected in.
QDateTime local(int y, int mo, int d, int h, int mi, int s, int ms = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms));
}

LocalClock fixed(const QDateTime& when)
{
    return [when] { return when; };
}

// Turns the expected text into the platform's line endings, so one literal serves for all systems.
QByteArray lines(const char* text)
{
    return QByteArray(text).replace("\n", LINE_ENDING);
}

class ArchiveTest : public ::testing::Test {
protected:
    // Two levels below the temporary folder and not created here, so the first save has to make
    // both.
    QString folder() const { return QDir(dir.path()).filePath(QStringLiteral("Data/Raw Speech-to-Text Dictation")); }
    QString day_file(const char* name) const { return QDir(folder()).filePath(QString::fromLatin1(name)); }

    QTemporaryDir dir;
};

}  // namespace

TEST(TranscriptDir, IsInTheSettingsFolderAndFixedForTheProcess)
{
    const QString expected = QDir::toNativeSeparators(
        QDir(ENVIRONMENT->appdata->settings_dir()).filePath(QStringLiteral("Data/Raw Speech-to-Text Dictation")));
    EXPECT_EQ(ENVIRONMENT->first_dir, expected);
    EXPECT_TRUE(QFileInfo(ENVIRONMENT->appdata->settings_dir()).isDir()) << "the settings folder is created";
    EXPECT_FALSE(ENVIRONMENT->existed_at_first_use) << "the transcript folder waits for the first save";

    // Changes the settings folder for the rest of this test. TRANSCRIPT_DIR() keeps its first
    // value, while _transcript_dir() works the path out afresh and follows the change.
    test::TempAppData other;
    EXPECT_EQ(TRANSCRIPT_DIR(), expected) << "a later change of APPDATA does not move the folder";
    EXPECT_EQ(_transcript_dir(),
              QDir::toNativeSeparators(
                  QDir(other.settings_dir()).filePath(QStringLiteral("Data/Raw Speech-to-Text Dictation"))));
}

TEST(TranscriptDir, SaveTranscriptWritesTodaysFileThere)
{
    // The date is read on both sides of the save, because the file is named after whichever day
    // the save itself saw.
    const QDate before = QDate::currentDate();
    save_transcript(QStringLiteral("  from the real clock \n"));
    const QDate after = QDate::currentDate();
    const QDir dir(TRANSCRIPT_DIR());
    QString path = dir.filePath(before.toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(".txt"));
    if (!QFile::exists(path))  // midnight passed during the save
        path = dir.filePath(after.toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(".txt"));
    const QString content = QString::fromUtf8(test::read_file(path));
    // The pattern spans the whole content, so the day's file may hold just this one record.
    // Another test that called save_transcript() earlier in the process would break it.
    const QRegularExpression record(QStringLiteral("^\\[([01][0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9]\\] from the real clock") +
                                    QString::fromLatin1(LINE_ENDING) + QStringLiteral("$"));
    EXPECT_TRUE(record.match(content).hasMatch()) << content.toStdString();
}

TEST_F(ArchiveTest, FirstRecordCreatesTheFileLaterOnesAppend)
{
    save_transcript_to(folder(), QStringLiteral("Hello world."), fixed(local(2025, 3, 7, 14, 5, 9)));
    EXPECT_EQ(test::read_file(day_file("2025-03-07.txt")), lines("[14:05:09] Hello world.\n"));
    // The text is trimmed and the record goes after the first one. The next save carries a new
    // date and so starts a file of its own, leaving this one as it was.
    save_transcript_to(folder(), QStringLiteral("   Second one.\t "), fixed(local(2025, 3, 7, 14, 6, 0)));
    save_transcript_to(folder(), QStringLiteral("Next day"), fixed(local(2025, 3, 8, 0, 0, 1)));
    EXPECT_EQ(test::read_file(day_file("2025-03-07.txt")),
              lines("[14:05:09] Hello world.\n[14:06:00] Second one.\n"));
    EXPECT_EQ(test::read_file(day_file("2025-03-08.txt")), lines("[00:00:01] Next day\n"));
}

TEST_F(ArchiveTest, NonAsciiAndLineBreaksAreKept)
{
    save_transcript_to(folder(), QString::fromUtf8("Caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80\n- item\n\nend"),
                       fixed(local(2024, 12, 31, 9, 8, 7)));
    // Line breaks inside the text become the platform's ending too, and the lines after the first
    // get no stamp.
    EXPECT_EQ(test::read_file(day_file("2024-12-31.txt")),
              lines("[09:08:07] Caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80\n- item\n\nend\n"));
}

// One reading of the clock names the file and stamps the record.
TEST_F(ArchiveTest, OneClockReadingPerRecord)
{
    int readings = 0;
    // The second reading would fall on the next day, so a clock read twice would give a stamp or a
    // file name from the wrong side of midnight.
    const LocalClock clock = [&readings] {
        return ++readings == 1 ? local(2025, 3, 7, 23, 59, 59, 999) : local(2025, 3, 8, 0, 0, 0);
    };
    save_transcript_to(folder(), QStringLiteral("just before midnight"), clock);
    EXPECT_EQ(readings, 1);
    // The 999 milliseconds are cut off, not rounded up to 00:00:00.
    EXPECT_EQ(test::read_file(day_file("2025-03-07.txt")), lines("[23:59:59] just before midnight\n"));
    EXPECT_FALSE(QFile::exists(day_file("2025-03-08.txt")));
}

TEST_F(ArchiveTest, FailuresAreConsoleLinesNotExceptions)
{
    struct Failure {
        const char* what;
        std::function<void()> arrange;
        const char* reason;
    };
    const QString data = QDir(dir.path()).filePath(QStringLiteral("Data"));
    // The lambdas refer to `data` and to the fixture and run later, inside the loop, after the
    // leftovers of the previous case are gone.
    const Failure failures[] = {
        {"a file where the folder should be", [&] { test::write_file(data, "not a folder"); }, "cannot create the folder"},
        {"a folder where the day's file should be", [&] { QDir().mkpath(day_file("2025-03-07.txt")); }, "cannot open"},
    };
    for (const Failure& f : failures) {
        // "Data" may be a folder or a plain file at this point; the first call clears the one, the
        // second the other.
        QDir(data).removeRecursively();
        QFile::remove(data);
        f.arrange();
        CaptureStdout();
        EXPECT_NO_THROW(save_transcript_to(folder(), QStringLiteral("lost"), fixed(local(2025, 3, 7, 1, 2, 3))));
        const std::string printed = GetCapturedStdout();
        EXPECT_EQ(printed.rfind(std::string("[output] transcript save failed: ") + f.reason, 0), 0u)
            << f.what << ": " << printed;
    }
}

TEST_F(ArchiveTest, WriteFailureIsAConsoleLine)
{
    // The size limit holds for the captured output too, so the day's file is made large first.
    save_transcript_to(folder(), QString(1000, QChar(u'f')), fixed(local(2025, 3, 7, 1, 2, 3)));
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Only the soft limit is lowered. The hard limit stays, so the old value can be set again
    // without privileges.
    rlimit small = saved;
    // The file holds 1000 letters plus "[01:02:03] " and a line break, about 1012 bytes. The next
    // record needs about 212 more, which passes 1100, while the short captured message stays well
    // below it.
    small.rlim_cur = 1100;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    CaptureStdout();
    save_transcript_to(folder(), QString(200, QChar(u'z')), fixed(local(2025, 3, 7, 1, 2, 4)));
    const std::string printed = GetCapturedStdout();
    // Restored before the checks, whose own output would otherwise be under the limit as well.
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
    EXPECT_EQ(printed.rfind("[output] transcript save failed: cannot write", 0), 0u) << printed;
    EXPECT_TRUE(QString::fromStdString(printed).contains(QStringLiteral("2025-03-07.txt"))) << printed;
}
