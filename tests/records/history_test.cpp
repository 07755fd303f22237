/*
 * Checks how History loads, trims, caps and saves dictation entries, by comparing what entries()
 * returns with the bytes of its JSON file. The constructor does the loading, so a test seeds the
 * file with put() before it builds a History, and reads the result back with stored(). Clocks
 * passed to the constructor make the written times predictable. Load and save problems are
 * reported on standard output, so the capture has to be running before the constructor or add()
 * that is expected to print or stay quiet.
 */
#include "history.h"
#include "talvoro.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <atomic>
#include <csignal>
#include <set>
#include <sys/resource.h>
#include <thread>

using namespace talvoro;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

// The fixtures are written with "\n"; the program writes the platform's line ending.
QByteArray fixture(const char* name)
{
    QByteArray bytes = test::read_file(QDir(QStringLiteral(TALVORO_FIXTURES)).filePath(QString::fromLatin1(name)));
    // The fixture has to hold bare "\n": where the platform's ending is "\r\n", a "\r" already in
    // the file would end up doubled.
    return bytes.replace("\n", LINE_ENDING);
}

// Gives the same time at every reading, so the expected file can be written down in advance
// however often the clock is read.
History::Clock fixed_clock(double seconds)
{
    return [seconds] { return seconds; };
}

// A clock that advances by one second per reading, from 1.7e9 + 0.5.
History::Clock counting_clock()
{
    // The counter lives on the heap and is shared, so copies of the clock go on counting together.
    // The first readings are 1700000000.5 and 1700000001.5.
    auto next = std::make_shared<double>(1700000000.5);
    return [next] { return (*next)++; };
}

// at() throws when "text" is missing, so a malformed entry fails the test instead of passing as an
// empty string.
QString text_of(const Json& entry)
{
    return to_qstring(entry.at("text"));
}

// GoogleTest builds a new fixture object for each test, so `dir` starts empty and its folder goes
// away with the test.
class HistoryTest : public ::testing::Test {
protected:
    QString file(const char* name = "history.json") const { return QDir(dir.path()).filePath(QString::fromLatin1(name)); }
    void put(const QByteArray& bytes, const char* name = "history.json") const { test::write_file(file(name), bytes); }
    // Returns the raw bytes, line endings included, so a change of layout or escaping shows up and
    // not just a change of meaning.
    QByteArray stored() const { return test::read_file(file()); }

    QTemporaryDir dir;
};

}  // namespace

TEST_F(HistoryTest, NoFileGivesEmptyHistoryQuietly)
{
    // The capture starts before the object is built because the file is read inside the
    // constructor.
    CaptureStdout();
    History history(file(), counting_clock());
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_TRUE(history.entries().empty());
    EXPECT_FALSE(QFile::exists(file())) << "loading must not write";
}

TEST_F(HistoryTest, DefaultFileIsInTheSettingsFolder)
{
    // Has to come before `history`, whose default constructor settles the path from the settings
    // folder in force at that moment.
    test::TempAppData appdata;
    History history;
    EXPECT_EQ(QFileInfo(history.path).absoluteFilePath(),
              QFileInfo(QDir(appdata.settings_dir()).filePath(QStringLiteral("history.json"))).absoluteFilePath());
    EXPECT_TRUE(QFileInfo(appdata.settings_dir()).isDir());
}

TEST_F(HistoryTest, TopLevelThatIsNoArrayIsReportedAsUnreadable)
{
    // These contents all parse as JSON, so it is the check for an array that turns them down, and
    // the message can be compared whole. An object that looks like a single entry is refused too.
    for (const char* content : {"{}", "{\"text\": \"x\", \"ts\": 1}", "42", "\"a string\"", "null", "true"}) {
        put(content);
        CaptureStdout();
        History history(file(), counting_clock());
        EXPECT_EQ(GetCapturedStdout(), "[history] failed to load: the top level of the file is not a JSON array\n")
            << content;
        EXPECT_TRUE(history.entries().empty()) << content;
    }
}

TEST_F(HistoryTest, UnreadableFileIsReportedAndReplacedAtTheNextAdd)
{
    const QByteArray cases[] = {
        "[",
        "not json at all",
        "[{\"text\": \"a\"},]",
        QByteArray("[{\"text\": \"\xC3\x28\"}]"),        // invalid UTF-8
        QByteArray("[{\"text\": \"\\ud800\"}]"),          // an escaped lone surrogate
    };
    for (const QByteArray& content : cases) {
        put(content);
        CaptureStdout();
        // The time has to equal the "ts" in history_one_entry.json, which the bytes are compared
        // with after the add.
        History history(file(), fixed_clock(1741356309.25));
        const std::string printed = GetCapturedStdout();
        // rfind() with position 0 can match at the very start and nowhere else, which makes this a
        // "starts with" test.
        EXPECT_EQ(printed.rfind("[history] failed to load: ", 0), 0u) << printed;
        // The prefix plus a line break is the length of a message without a reason, so anything
        // longer carries one.
        EXPECT_GT(printed.size(), std::string("[history] failed to load: \n").size()) << "the reason is missing";
        EXPECT_TRUE(history.entries().empty());
        EXPECT_EQ(stored(), content) << "loading must not touch a bad file";

        CaptureStdout();
        // The failed load left the list empty, so this save writes a single entry over the bad
        // content.
        history.add(QStringLiteral("fresh"));
        GetCapturedStdout();
        EXPECT_EQ(stored(), fixture("history_one_entry.json"));
    }
}

// Every kind of element, member and number a file may hold, and the exact bytes after an add:
// dropped elements gone, the rest kept whole in order, integers kept, doubles shortest.
TEST_F(HistoryTest, MixedFileIsKeptByteForByte)
{
    // Read without fixture(), so the input reaches the parser with its line endings as they are on
    // disk.
    put(test::read_file(QDir(QStringLiteral(TALVORO_FIXTURES)).filePath(QStringLiteral("history_mixed.json"))));
    CaptureStdout();
    History history(file(), fixed_clock(1741356400.5));
    // Elements that are no usable entry are dropped without a message; the console line is kept
    // for a file that cannot be read as a whole.
    EXPECT_EQ(GetCapturedStdout(), "");

    const auto loaded = history.entries();
    std::vector<QString> texts;
    for (const Json& e : loaded)
        texts.push_back(text_of(e));
    const std::vector<QString> expected{
        QStringLiteral("whole-number ts"),
        QStringLiteral("no ts at all"),
        QStringLiteral("  spaces kept  "),
        QString::fromUtf8("caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80 raw"),
        QString::fromUtf8("ctl \x01\x1f\x7f\xC2\x80 \b\f\n\r\t \" \\ / end"),
        QStringLiteral(" "),
        QStringLiteral("big unsigned"),
        QStringLiteral("negative int"),
        QStringLiteral("float read back as it was"),
    };
    EXPECT_EQ(texts, expected);

    // The surrounding blanks are trimmed from the new entry, while the loaded "  spaces kept  "
    // keeps its own: trimming belongs to add(), not to loading.
    history.add(QStringLiteral("  new entry \n"));
    EXPECT_EQ(stored(), fixture("history_mixed_after_add.json"));
}

TEST_F(HistoryTest, MoreThanFiftyEntriesKeepTheFirstFifty)
{
    Json list = Json::array();
    // The file runs from newest to oldest, so "entry 0" counts as the newest although its ts is
    // the smallest. Order comes from the position, not from the time.
    for (int i = 0; i < 60; ++i)
        list.push_back(Json{{"ts", 1000 + i}, {"text", "entry " + std::to_string(i)}});
    put(QByteArray::fromStdString(list.dump()));
    History history(file(), fixed_clock(2000.5));
    auto entries = history.entries();
    ASSERT_EQ(entries.size(), 50u);
    EXPECT_EQ(text_of(entries.front()), QStringLiteral("entry 0"));
    EXPECT_EQ(text_of(entries.back()), QStringLiteral("entry 49"));

    // The new entry goes in front and pushes "entry 49" out. Index 49 then holds "entry 48", whose
    // ts is 1000 + 48 = 1048.
    history.add(QStringLiteral("newest"));
    const Json written = parse_json_strict(stored());
    ASSERT_EQ(written.size(), 50u);
    EXPECT_EQ(written[0], (Json{{"ts", 2000.5}, {"text", "newest"}}));
    EXPECT_EQ(written[1], (Json{{"ts", 1000}, {"text", "entry 0"}}));
    EXPECT_EQ(written[49], (Json{{"ts", 1048}, {"text", "entry 48"}}));
}

TEST_F(HistoryTest, TheFiftyFirstAddDropsTheOldest)
{
    History history(file(), counting_clock());
    // Adds number 0 to 50. The cap of 50 drops "dictation 0", which leaves 50 at the front and 1
    // at the back.
    for (int i = 0; i < 51; ++i)
        history.add(QStringLiteral("dictation %1").arg(i));
    const auto entries = history.entries();
    ASSERT_EQ(entries.size(), 50u);
    EXPECT_EQ(text_of(entries.front()), QStringLiteral("dictation 50"));
    EXPECT_EQ(text_of(entries.back()), QStringLiteral("dictation 1"));
    EXPECT_EQ(parse_json_strict(stored()).size(), 50u);
    // The times are compared as well, so the doubles written to the file have to read back
    // exactly.
    EXPECT_EQ(History(file()).entries(), entries) << "the file holds what memory holds";
}

TEST_F(HistoryTest, AddTrimsAndIgnoresBlankText)
{
    History history(file(), counting_clock());
    // Covers a null string, an empty one, and white space beyond ASCII: the ideographic space
    // U+3000 and the no-break space U+00A0.
    for (const QString& blank : {QString(), QStringLiteral(""), QStringLiteral(" \n\t\u3000\u00A0")}) {
        history.add(blank);
        EXPECT_TRUE(history.entries().empty());
        EXPECT_FALSE(QFile::exists(file())) << "a blank add must write nothing";
    }
    history.add(QStringLiteral("\n  keep me \r\n\t"));
    ASSERT_EQ(history.entries().size(), 1u);
    EXPECT_EQ(text_of(history.entries()[0]), QStringLiteral("keep me"));

    // The same rule with a file already there: a blank add must change neither its bytes nor the
    // list.
    const QByteArray before = stored();
    history.add(QStringLiteral("   "));
    EXPECT_EQ(stored(), before);
    EXPECT_EQ(history.entries().size(), 1u);
}

TEST_F(HistoryTest, TextIsWrittenAsUtf8WithOnlyJsonEscapes)
{
    History history(file(), fixed_clock(1741356309.0));
    history.add(QString::fromUtf8("\xC3\xA9t\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80 \x01 \x1f \x7f \"q\" \\ /\ttab"));
    // The layout is part of the check: one space of indent per level and "ts" before "text".
    // Control characters below 0x20 are escaped, tab in its short form, while 0x7f, the slash and
    // non-ASCII letters stay as they are.
    const QByteArray expected = QByteArray("[\n {\n  \"ts\": 1741356309.0,\n  \"text\": \"") +
                                "\xC3\xA9t\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80 \\u0001 \\u001f \x7f \\\"q\\\" \\\\ /\\ttab" +
                                "\"\n }\n]";
    EXPECT_EQ(stored(), QByteArray(expected).replace("\n", LINE_ENDING));
}

TEST_F(HistoryTest, TimesAreShortestRoundTripDoubles)
{
    const std::pair<double, const char*> cases[] = {
        {1741356309.0, "1741356309.0"},
        {1741356309.5, "1741356309.5"},
        // Both spellings below read back as the same double; the shorter one is written.
        {1780608754.744856, "1780608754.744856"},
        {1603183048.49763, "1603183048.49763"},
        {0.1, "0.1"},
    };
    for (const auto& [seconds, text] : cases) {
        // Without this the next History would load the entry of the round before and the file
        // would hold both.
        QFile::remove(file());
        History history(file(), fixed_clock(seconds));
        history.add(QStringLiteral("t"));
        // The comma after the number makes the match cover all of its digits: 0.10000000000000001
        // would not pass for 0.1.
        EXPECT_TRUE(stored().contains(QByteArray("\"ts\": ") + text + ",")) << stored().toStdString();
    }
}

TEST_F(HistoryTest, SystemClockGivesPresentTimeWithFraction)
{
    History history(file());
    // The two readings around add() bracket the entry's time, so the test needs no tolerance.
    const double before = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    history.add(QStringLiteral("now"));
    const double after = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    const Json ts = history.entries().at(0).at("ts");
    ASSERT_TRUE(ts.is_number_float());
    EXPECT_GE(ts.get<double>(), before);
    EXPECT_LE(ts.get<double>(), after);
    const QByteArray bytes = stored();
    // 6 is the length of `"ts": `, so `at` points to the first digit. The number runs to the next
    // comma, which follows it because "ts" is written before "text".
    const qsizetype at = bytes.indexOf("\"ts\": ") + 6;
    const QByteArray number = bytes.mid(at, bytes.indexOf(',', at) - at);
    // Rules out an exponent such as 1.7e+09 and a whole number without a fraction.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9]+\\.[0-9]+$")).match(QString::fromLatin1(number)).hasMatch())
        << number.toStdString();
}

TEST_F(HistoryTest, ClearLeavesAnEmptyArray)
{
    History history(file(), counting_clock());
    history.add(QStringLiteral("one"));
    history.add(QStringLiteral("two"));
    history.clear();
    EXPECT_TRUE(history.entries().empty());
    EXPECT_EQ(stored(), "[]");
    // Loads the "[]" just written; clearing a history that is already empty has to leave the same
    // bytes.
    History empty(file());
    empty.clear();
    EXPECT_EQ(stored(), "[]");
}

TEST_F(HistoryTest, EntriesIsACopy)
{
    History history(file(), counting_clock());
    history.add(QStringLiteral("first"));
    auto copy = history.entries();
    // Neither this edit nor the clear() below may reach the history's own list. "first" is looked
    // up at index 1 because "second" is put in front of it.
    copy[0]["text"] = "changed";
    copy.clear();
    history.add(QStringLiteral("second"));
    const auto now = history.entries();
    ASSERT_EQ(now.size(), 2u);
    EXPECT_EQ(text_of(now[1]), QStringLiteral("first"));
}

TEST_F(HistoryTest, ExtraMembersSurviveLaterAdds)
{
    // A "ts" that is a string does not disqualify an element; the usable text is enough to keep
    // it.
    put(R"([{"text": "old", "source": {"app": "editor", "n": [1, 2]}, "ts": "n/a"}])");
    History history(file(), counting_clock());
    history.add(QStringLiteral("a"));
    history.add(QStringLiteral("b"));
    const Json written = parse_json_strict(stored());
    ASSERT_EQ(written.size(), 3u);
    // The two adds moved the old entry to index 2. The dump also fixes the member order, text,
    // source, ts, which sorting by name would change.
    EXPECT_EQ(written[2].dump(), R"({"text":"old","source":{"app":"editor","n":[1,2]},"ts":"n/a"})");
}

// A save that fails (here: the file size limit stops the write) leaves the previous file as it
// was and says so; the entry stays in memory and the next good save writes everything.
TEST_F(HistoryTest, FailedSaveKeepsThePreviousFile)
{
    History history(file(), counting_clock());
    // The size limit holds for the captured output too, so the file is made large first.
    history.add(QString(1000, QChar(u'x')));
    const QByteArray before = stored();

    // By default this signal ends the process when a write passes the limit. Ignored, the write
    // fails with an error that the program can report.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    // Leaves room for 10 bytes more than the old file, while the new content needs over 500 more,
    // so the write is sure to fail.
    small.rlim_cur = static_cast<rlim_t>(before.size() + 10);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    CaptureStdout();
    history.add(QString(500, QChar(u'y')));
    const std::string printed = GetCapturedStdout();
    // The limit holds for the whole process, so it is lifted before the checks below write their
    // own output and before other tests run.
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);

    EXPECT_EQ(printed.rfind("[history] failed to save: cannot write", 0), 0u) << printed;
    EXPECT_TRUE(QString::fromStdString(printed).contains(file())) << printed;
    EXPECT_EQ(stored(), before);
    EXPECT_EQ(history.entries().size(), 2u);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("history.json")})
        << "no temporary file is left behind";

    // The list still holds the entry whose save failed, so this save writes three entries, not
    // two.
    history.add(QStringLiteral("third"));
    EXPECT_EQ(parse_json_strict(stored()).size(), 3u);
}

TEST_F(HistoryTest, SaveIntoAMissingFolderIsReported)
{
    // The folder "missing" is not created, so loading finds no file and the save has nowhere to
    // write.
    const QString path = QDir(dir.path()).filePath(QStringLiteral("missing/history.json"));
    History history(path, counting_clock());
    CaptureStdout();
    history.add(QStringLiteral("kept in memory"));
    const std::string printed = GetCapturedStdout();
    EXPECT_EQ(printed.rfind("[history] failed to save: ", 0), 0u) << printed;
    EXPECT_EQ(history.entries().size(), 1u);
}

TEST_F(HistoryTest, ConcurrentAddsAndReadsStayConsistent)
{
    History history(file(), counting_clock());
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop) {
            const auto entries = history.entries();
            // A reader must not see the list between the insertion of a new entry and the cut back
            // to 50.
            EXPECT_LE(entries.size(), 50u);
        }
    });
    std::vector<std::thread> writers;
    // 4 writers with 30 adds make 120 entries with different texts, of which 50 remain. `w` is
    // captured by value because the loop goes on changing it.
    for (int w = 0; w < 4; ++w)
        writers.emplace_back([&history, w] {
            for (int i = 0; i < 30; ++i)
                history.add(QStringLiteral("w%1 i%2").arg(w).arg(i));
        });
    for (auto& t : writers)
        t.join();
    // Set after the writers are joined, so the reader can overlap with the adds until the last one
    // is done.
    stop = true;
    reader.join();

    const auto entries = history.entries();
    ASSERT_EQ(entries.size(), 50u);
    std::set<QString> distinct;
    for (const Json& e : entries)
        distinct.insert(text_of(e));
    // Fewer than 50 different texts would mean that one entry was stored twice.
    EXPECT_EQ(distinct.size(), 50u);
    // The last save to reach the disk has to carry the final list; saves that overtook one another
    // would leave an older one there.
    EXPECT_EQ(History(file()).entries(), entries);
}
