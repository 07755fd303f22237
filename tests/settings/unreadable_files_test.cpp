// Settings and history files that cannot be read: the program goes on with the defaults (or an
// empty history) as before, but the user's file is never written over. Before the first save it
// is moved to "{file}.unreadable-YYYYMMDD-HHMMSS", next to any earlier copy, and the user is
// told where, on the console and through the user notices that the tray shows. A byte-order
// mark as editors write it is no reason to give up a file.
#include "config.h"
#include "history.h"
#include "test_support.h"
#include "user_notice.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <algorithm>
#include <gtest/gtest.h>

using namespace talvoro;
using talvoro::test::read_file;
using talvoro::test::TempAppData;
using talvoro::test::write_file;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

// The notices given while it lives.
class Notices {
public:
    // The receiver holds this object's address, so the object has to stay where it was built for
    // as long as it is registered; a copy would not get the notices.
    Notices()
    {
        set_notice_receiver([this](const QString& text) { texts.push_back(text); });
    }
    // An empty function replaces the lambda, so a later notice cannot reach the destroyed vector.
    ~Notices() { set_notice_receiver({}); }
    std::vector<QString> texts;
};

// GoogleTest builds a new fixture for each test, but the table-driven tests loop within one
// fixture, so they clear the notices and remove the kept copies themselves.
class UnreadableFiles : public ::testing::Test {
protected:
    QString settings() const { return appdata.settings_dir(); }
    QString path(const char* name) const { return QDir(settings()).filePath(QString::fromLatin1(name)); }
    // The copies kept aside of one file, by name.
    QStringList kept(const char* name) const
    {
        // The history test asks for kept copies before it has written anything, so the directory
        // is made here if it is absent.
        QDir(settings()).mkpath(QStringLiteral("."));
        return QDir(settings()).entryList({QString::fromLatin1(name) + ".unreadable-*"}, QDir::Files, QDir::Name);
    }
    static bool is_kept_name(const QString& file, const char* name)
    {
        // The name is escaped so that its dot matches a dot alone. The optional last group admits
        // a number for copies made within one second: config.json.unreadable-20250307-140509 and
        // the same name ending in -2 both match.
        return QRegularExpression(QStringLiteral("^%1\\.unreadable-\\d{8}-\\d{6}(-\\d+)?$")
                                      .arg(QRegularExpression::escape(QString::fromLatin1(name))))
            .match(file)
            .hasMatch();
    }

    TempAppData appdata;
    Notices notices;  // every notice of the test, none left over for the next one
};

// The first five fail as text or as JSON, each in its own way. The last is valid JSON and fails
// because settings must be an object at the top.
const std::pair<const char*, QByteArray> BAD_SETTINGS[] = {
    {"one byte that is no UTF-8", "{\"model\": \"b\xFF\"}"},
    {"cut off", "{\"model\": \"base\", \"hotkey\": \"ctrl+"},
    {"empty", ""},
    {"NaN", "{\"min_record_ms\": NaN}"},
    {"nested past the limit", "{\"model\": " + QByteArray(600, '[') + QByteArray(600, ']') + "}"},
    {"an array at the top", "[{\"model\": \"base\"}]"},
};

TEST_F(UnreadableFiles, UnreadableSettingsAreMovedAsideBeforeTheFirstSaveAndTheUserIsTold)
{
    for (const auto& [name, bytes] : BAD_SETTINGS) {
        SCOPED_TRACE(name);
        write_file(path("config.json"), bytes);
        notices.texts.clear();
        // Loading already prints, so the capture has to begin before the Config is constructed.
        CaptureStdout();
        Config config;
        EXPECT_EQ(config.as_dict(), DEFAULTS());
        EXPECT_EQ(read_file(path("config.json")), bytes) << "loading leaves the file alone";
        config.set("model", "tiny.en");
        // The move happens in here, not while loading: the check above still found the original
        // bytes in place.
        config.save();
        const std::string out = GetCapturedStdout();

        // The user's file is kept whole under its new name; the new file has the settings.
        const QStringList aside = kept("config.json");
        // Fatal on a mismatch, because aside[0] is read next.
        ASSERT_EQ(aside.size(), 1) << out;
        EXPECT_TRUE(is_kept_name(aside[0], "config.json")) << aside[0].toStdString();
        const QString aside_path = QDir(settings()).filePath(aside[0]);
        EXPECT_EQ(read_file(aside_path), bytes);
        // A second Config reads the new file from disk, so this shows what was saved and not what
        // the first object holds in memory.
        EXPECT_EQ(Config().get("model"), Json("tiny.en"));

        // Said on the console and to the user, with the place.
        EXPECT_EQ(out.rfind("[config] failed to load, using defaults: ", 0), 0u) << out;
        EXPECT_NE(out.find("[config] the settings file that could not be read is kept as " + aside_path.toStdString() + "\n"),
                  std::string::npos)
            << out;
        // One notice comes from the load and one from the save, in that order.
        ASSERT_EQ(notices.texts.size(), 2u);
        EXPECT_TRUE(notices.texts[0].startsWith("The settings could not be read (")) << notices.texts[0].toStdString();
        EXPECT_EQ(notices.texts[1], "The settings file that could not be read is kept as " + aside_path);
        // Without this the next round would find two copies and fail its count.
        QFile::remove(aside_path);
    }
}

TEST_F(UnreadableFiles, AnEarlierKeptCopyIsNeverReplaced)
{
    // Three unreadable files, one after the other within the same second or not: three copies.
    const QByteArray versions[] = {"{bad one", "{bad two", "{bad three"};
    // Each round writes bad bytes over the good file that the previous save left. Nothing waits
    // between rounds, so the copies may well share a timestamp and need the numbered suffix.
    for (const QByteArray& bytes : versions) {
        write_file(path("config.json"), bytes);
        CaptureStdout();
        Config config;
        config.save();
        GetCapturedStdout();
    }
    const QStringList aside = kept("config.json");
    ASSERT_EQ(aside.size(), 3);
    QList<QByteArray> contents;
    for (const QString& f : aside) {
        EXPECT_TRUE(is_kept_name(f, "config.json")) << f.toStdString();
        contents.push_back(read_file(QDir(settings()).filePath(f)));
    }
    // Contents are compared as a sorted set, so the test does not depend on how the copies' names
    // sort. "three" comes before "two" because h sorts before w.
    std::sort(contents.begin(), contents.end());
    EXPECT_EQ(contents, (QList<QByteArray>{"{bad one", "{bad three", "{bad two"}));
}

TEST_F(UnreadableFiles, ByteOrderMarkIsReadAsIfAbsent)
{
    write_file(path("config.json"), "\xEF\xBB\xBF{\"model\": \"base\", \"hotkey\": \"ctrl+alt+d\"}");
    write_file(path("history.json"), "\xEF\xBB\xBF[{\"ts\": 5, \"text\": \"kept\"}]");
    CaptureStdout();
    Config config;
    History history;
    // Silence here means that neither load reported a failure.
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_EQ(config.get("model"), Json("base"));
    EXPECT_EQ(config.get("hotkey"), Json("ctrl+alt+d"));
    ASSERT_EQ(history.entries().size(), 1u);
    EXPECT_EQ(history.entries()[0]["text"], Json("kept"));
    EXPECT_TRUE(notices.texts.empty());
    // The writer never writes one.
    config.save();
    // Adding an entry also saves the history, so both files have been rewritten before their first
    // bytes are checked.
    history.add(QStringLiteral("next"));
    EXPECT_FALSE(read_file(path("config.json")).startsWith("\xEF\xBB\xBF"));
    EXPECT_FALSE(read_file(path("history.json")).startsWith("\xEF\xBB\xBF"));
    EXPECT_TRUE(kept("config.json").isEmpty());
    EXPECT_TRUE(kept("history.json").isEmpty());
}

// The last two parse as JSON and are refused for their shape: a history must be an array at the
// top.
const std::pair<const char*, QByteArray> BAD_HISTORIES[] = {
    {"one byte that is no UTF-8", "[{\"ts\": 1, \"text\": \"caf\xE9\"}]"},
    {"a few bytes cut off", "[{\"ts\": 1, \"text\": \"one\"}, {\"ts\": 2, \"te"},
    {"an object at the top", "{\"ts\": 1, \"text\": \"one\"}"},
    {"a number at the top", "42"},
};

TEST_F(UnreadableFiles, UnreadableHistoryIsMovedAsideBeforeTheNextDictationIsSaved)
{
    for (const auto& [name, bytes] : BAD_HISTORIES) {
        SCOPED_TRACE(name);
        // Clears the copy of the previous round; the first round finds none.
        for (const QString& old : kept("history.json"))
            QFile::remove(QDir(settings()).filePath(old));
        write_file(path("history.json"), bytes);
        notices.texts.clear();
        CaptureStdout();
        History history;
        EXPECT_TRUE(history.entries().empty());
        EXPECT_EQ(read_file(path("history.json")), bytes) << "loading leaves the file alone";
        history.add(QStringLiteral("the next dictation"));
        const std::string out = GetCapturedStdout();

        const QStringList aside = kept("history.json");
        ASSERT_EQ(aside.size(), 1) << out;
        EXPECT_TRUE(is_kept_name(aside[0], "history.json"));
        const QString aside_path = QDir(settings()).filePath(aside[0]);
        EXPECT_EQ(read_file(aside_path), bytes);
        // The single entry is the new dictation: nothing is salvaged from the unreadable file, not
        // even the complete first entry of the cut-off one.
        ASSERT_EQ(History().entries().size(), 1u);

        EXPECT_EQ(out.rfind("[history] failed to load: ", 0), 0u) << out;
        EXPECT_NE(out.find("[history] the history file that could not be read is kept as " + aside_path.toStdString()),
                  std::string::npos)
            << out;
        ASSERT_EQ(notices.texts.size(), 2u);
        EXPECT_TRUE(notices.texts[0].startsWith("The dictation history could not be read ("));
        EXPECT_EQ(notices.texts[1], "The dictation history that could not be read is kept as " + aside_path);
    }
}

TEST_F(UnreadableFiles, AnEntryWithATimeOutOfRangeKeepsItsText)
{
    // A double ends near 1.8e308, so 1e999 and -1e400 overflow, while 1e-400 lies below the
    // smallest positive double and rounds to zero.
    write_file(path("history.json"),
               "[{\"ts\": 1e999, \"text\": \"far future\"}, {\"ts\": -1e400, \"text\": \"far past\"},"
               " {\"ts\": 1e-400, \"text\": \"tiny\"}, {\"ts\": 1741356309.5, \"text\": \"today\"}]");
    CaptureStdout();
    History history;
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_TRUE(notices.texts.empty());
    const std::vector<Json> entries = history.entries();
    ASSERT_EQ(entries.size(), 4u);
    // Overflow turns the time into null and leaves the rest of the entry as it was.
    EXPECT_EQ(entries[0], Json::parse(R"({"ts": null, "text": "far future"})"));
    EXPECT_EQ(entries[1], Json::parse(R"({"ts": null, "text": "far past"})"));
    EXPECT_EQ(entries[2]["text"], Json("tiny"));
    // Underflow is not out of range: the time becomes 0.0, not null.
    EXPECT_EQ(entries[2]["ts"], Json(0.0));
    EXPECT_EQ(entries[3]["ts"], Json(1741356309.5));
    history.add(QStringLiteral("next"));
    EXPECT_TRUE(kept("history.json").isEmpty()) << "a readable file is replaced as always";
    // Four old entries and the new one, read back from disk, so the null times survive a save and
    // a load.
    EXPECT_EQ(History().entries().size(), 5u);
}

TEST(OutOfRangeNumbers, BecomeNullOnlyWhereAsked)
{
    struct Case {
        const char* text;
        const char* as_null;  // what OutOfRange::Null reads, as JSON text
        bool refused;         // by the default reading
    };
    // The value decides, not the size of the exponent: 0.000001e315 is 1e309 and too large, while
    // 0.001e310 is 1e307 and fits. Digits inside strings stay untouched, and the escaped quote in
    // the last key must not be taken for the string's end.
    const Case cases[] = {
        {"[1e999]", "[null]", true},
        {"[-1e999, 2]", "[null, 2]", true},
        {"[1.5E+309]", "[null]", true},
        {"[0.000001e315]", "[null]", true},  // 1e309
        {"[0.001e310]", "[1e307]", false},
        {"[123456789012345678901234567890]", "[1.2345678901234568e29]", false},
        {"[1e-999]", "[0.0]", false},
        {"[\"1e999\"]", "[\"1e999\"]", false},
        {"{\"a\\\"1e999\": 1e999}", "{\"a\\\"1e999\": null}", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_json_strict(c.text, OutOfRange::Null), Json::parse(c.as_null));
        // Where nothing overflows, the default reading must give the same value as the lenient
        // one.
        if (c.refused)
            EXPECT_THROW(parse_json_strict(c.text), std::runtime_error);
        else
            EXPECT_EQ(parse_json_strict(c.text), Json::parse(c.as_null));
    }
}

}  // namespace
