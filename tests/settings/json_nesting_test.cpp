// Deeply nested JSON, as the fuzzers of the settings and history readers produced it: a few
// hundred kilobytes of brackets used to overflow the stack while the file was loaded (the JSON
// library copies values recursively), so the program died at start-up. Such files are now
// refused like any other unreadable file; nesting up to 512 levels still reads.
#include "config.h"
#include "history.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <QDir>

using namespace talvoro;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

QByteArray nested(int depth, const QByteArray& inner = {})
{
    return QByteArray(depth, '[') + inner + QByteArray(depth, ']');
}

TEST(JsonNesting, DepthLimitCountsOnlyBracketsOutsideStrings)
{
    struct Case {
        const char* name;
        QByteArray text;
        bool accepted;
    };
    const QByteArray brackets_in_string = "\"" + QByteArray(5000, '[') + "\\\"{{{\\\\\"";
    const Case cases[] = {
        {"512 levels", nested(512), true},
        {"513 levels", nested(513), false},
        {"513 levels of objects and arrays", "{\"a\": " + nested(512) + "}", false},
        {"brackets inside a string", nested(3, brackets_in_string), true},
        {"an escaped quote does not end the string", "[\"\\\"" + QByteArray(600, '[') + "\"]", true},
        {"an escaped backslash does end it", "[\"\\\\\"" + QByteArray(600, '[') + "]", false},
    };
    for (const Case& c : cases) {
        bool accepted = true;
        try {
            parse_json_strict(c.text);
        } catch (const std::runtime_error& e) {
            accepted = false;
            if (c.accepted)
                ADD_FAILURE() << c.name << ": " << e.what();
        }
        EXPECT_EQ(accepted, c.accepted) << c.name;
    }
    try {
        parse_json_strict(nested(513));
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "the JSON text nests deeper than 512 levels");
    }
}

// The crashers themselves: each file is reported and replaced by the defaults, and the next
// save writes a good file over it.
TEST(JsonNesting, DeepSettingsFileFallsBackToTheDefaults)
{
    QTemporaryDir dir;
    const QString path = QDir(dir.path()).filePath(QStringLiteral("config.json"));
    test::write_file(path, "{\"model\": " + nested(200000) + ", \"hotkey\": \"ctrl+alt+q\"}");
    CaptureStdout();
    Config config(path);
    EXPECT_EQ(GetCapturedStdout(),
              "[config] failed to load, using defaults: the JSON text nests deeper than 512 levels\n");
    EXPECT_EQ(config.as_dict(), DEFAULTS());
    config.save();
    EXPECT_EQ(parse_json_strict(test::read_file(path)), DEFAULTS());
}

TEST(JsonNesting, DeepHistoryFileStartsEmpty)
{
    QTemporaryDir dir;
    const QString path = QDir(dir.path()).filePath(QStringLiteral("history.json"));
    test::write_file(path, "[{\"text\": \"kept?\", \"extra\": " + nested(200000) + "}]");
    CaptureStdout();
    History history(path);
    EXPECT_EQ(GetCapturedStdout(), "[history] failed to load: the JSON text nests deeper than 512 levels\n");
    EXPECT_TRUE(history.entries().empty());
    history.add(QStringLiteral("fresh"));
    EXPECT_EQ(parse_json_strict(test::read_file(path)).size(), 1u);
}

// Nesting the files may legitimately hold (an entry's extra members) is kept whole.
TEST(JsonNesting, NestingWithinTheLimitIsKept)
{
    QTemporaryDir dir;
    const QString path = QDir(dir.path()).filePath(QStringLiteral("history.json"));
    test::write_file(path, "[{\"text\": \"kept\", \"extra\": " + nested(500, "1") + "}]");
    History history(path, [] { return 1741356309.5; });
    ASSERT_EQ(history.entries().size(), 1u);
    history.add(QStringLiteral("next"));
    const Json reread = parse_json_strict(test::read_file(path));
    ASSERT_EQ(reread.size(), 2u);
    EXPECT_EQ(reread[1], parse_json_strict("{\"text\": \"kept\", \"extra\": " + nested(500, "1") + "}"));
}

}  // namespace
