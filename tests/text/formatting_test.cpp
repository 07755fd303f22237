#include "config.h"
#include "formatting.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <atomic>
#include <thread>
#include <vector>

using namespace talvoro;

namespace {

struct Case {
    const char16_t* input;
    FormatFlags flags;
    const char16_t* expected;
};

constexpr FormatFlags DEFAULTS_ON{};
constexpr FormatFlags FILLERS_ON{.remove_fillers = true};
constexpr FormatFlags NO_CAPS{.auto_capitalize = false};

QString q(const char16_t* s) { return QString::fromUtf16(s); }

template <std::size_t N>
void expect_formats(const Case (&cases)[N])
{
    for (const Case& c : cases)
        EXPECT_EQ(format_text(q(c.input), c.flags), q(c.expected)) << "input: " << QString::fromUtf16(c.input).toStdString();
}

}  // namespace

// The rule table the formatting is built to, one row per behaviour.
TEST(FormatText, RuleTable)
{
    const Case cases[] = {
        {u"hello world. how are you? i am fine", DEFAULTS_ON, u"Hello world. How are you? I am fine"},
        {u"dear team new paragraph the build is green new line thanks", DEFAULTS_ON,
         u"Dear team\n\nThe build is green\nThanks"},
        {u"shopping list bullet point apples bullet point pears", DEFAULTS_ON, u"Shopping list\n- apples\n- pears"},
        {u"um so i think, uh, we should ship it", FILLERS_ON, u"So I think, we should ship it"},
        {u"um so i think, uh, we should ship it", DEFAULTS_ON, u"Um so I think, uh, we should ship it"},
        {u"Hmmm, errr the umbrella is here ah", FILLERS_ON, u"Errr the umbrella is here"},
        {u"hm, ahh, err, eh", FILLERS_ON, u"Hm, ahh, err, eh"},
        {u"Um-hmm, right", FILLERS_ON, u"- right"},
        {u"um, uh, erm", FILLERS_ON, u""},
        {u"umm... right", FILLERS_ON, u"... Right"},
        {u"hello , world !  is this   ok ?", DEFAULTS_ON, u"Hello, world! Is this ok?"},
        {u"first New Line second", DEFAULTS_ON, u"First\nSecond"},
        {u"new  line", DEFAULTS_ON, u"New line"},
        {u"the bullet points are", DEFAULTS_ON, u"The bullet points are"},
        {u"one new paragraph new paragraph two", DEFAULTS_ON, u"One\n\nTwo"},
        {u"NEW PARAGRAPH done", DEFAULTS_ON, u"Done"},
        {u"Hello, new line, world.", DEFAULTS_ON, u"Hello,, world."},
        {u"so new line. new line. done", DEFAULTS_ON, u"So.. Done"},
        {u"wait... what", DEFAULTS_ON, u"Wait... What"},
        {u"e.g. this", DEFAULTS_ON, u"E.g. This"},
        {u"é is fine. élan vital", DEFAULTS_ON, u"é is fine. élan vital"},
        {u"(i) think", DEFAULTS_ON, u"(I) think"},
        {u"hello world.   how are you?", NO_CAPS, u"hello world. how are you?"},
        // A filler between the two words breaks the command: the fillers go first.
        {u"new um line", FILLERS_ON, u"New line"},
        // A carriage return is whitespace only for the punctuation and trimming steps.
        {u"a\r\nb", DEFAULTS_ON, u"A\r\nB"},
        {u"a \r \n b", DEFAULTS_ON, u"A \r\nB"},
        {u"x \u00A0\n y", DEFAULTS_ON, u"X \u00A0\nY"},
    };
    expect_formats(cases);
}

// Word boundaries follow Unicode: letters and digits of any script and the underscore are word
// characters, combining marks are not.
TEST(FormatText, WordBoundariesAreUnicode)
{
    const Case cases[] = {
        {u"i_x and i2 and xi and i'm", DEFAULTS_ON, u"I_x and i2 and xi and I'm"},
        {u"éi and iä and \u0661i and i\u2160", DEFAULTS_ON, u"éi and iä and \u0661i and i\u2160"},
        // A combining acute accent is not a word character, so the "i" before it stands alone.
        {u"so i\u0301 think", DEFAULTS_ON, u"So I\u0301 think"},
        {u"\u0939new line", DEFAULTS_ON, u"\u0939new line"},
        {u"new line\u00E9", DEFAULTS_ON, u"New line\u00E9"},
        {u"\U0001D400new line", DEFAULTS_ON, u"\U0001D400new line"},
        {u"x new line_x", DEFAULTS_ON, u"X new line_x"},
        {u"a \u00E9um, b", FILLERS_ON, u"A \u00E9um, b"},
        {u"a um\u00E9 b", FILLERS_ON, u"A um\u00E9 b"},
        {u"a \u0301um, b", FILLERS_ON, u"A \u0301 b"},
    };
    expect_formats(cases);
}

TEST(FormatText, FillerForms)
{
    const Case cases[] = {
        {u"x ummm y", FILLERS_ON, u"X y"},
        {u"x UHHH y", FILLERS_ON, u"X y"},
        {u"x Ermmm y", FILLERS_ON, u"X y"},
        {u"x hmmmm y", FILLERS_ON, u"X y"},
        {u"x er y ah z", FILLERS_ON, u"X y z"},
        {u"x hm y", FILLERS_ON, u"X hm y"},
        {u"x err y aah z", FILLERS_ON, u"X err y aah z"},
        // At most one comma goes with a filler; a second one stays.
        {u"x um,, y", FILLERS_ON, u"X, y"},
        // The comma must follow directly.
        {u"x um , y", FILLERS_ON, u"X, y"},
    };
    expect_formats(cases);
}

TEST(FormatText, EachStageCanBeSwitchedOff)
{
    const QString text = QStringLiteral("um hello new line i said. bye");
    EXPECT_EQ(format_text(text, {.auto_capitalize = false, .spoken_commands = false, .remove_fillers = false}),
              QStringLiteral("um hello new line i said. bye"));
    EXPECT_EQ(format_text(text, {.auto_capitalize = false, .spoken_commands = true, .remove_fillers = true}),
              QStringLiteral("hello\ni said. bye"));
    EXPECT_EQ(format_text(text, {.auto_capitalize = true, .spoken_commands = false, .remove_fillers = true}),
              QStringLiteral("Hello new line I said. Bye"));
}

TEST(FormatText, EmptyTextUnderEverySetting)
{
    for (int bits = 0; bits < 8; ++bits) {
        const FormatFlags flags{.auto_capitalize = (bits & 1) != 0,
                                .spoken_commands = (bits & 2) != 0,
                                .remove_fillers = (bits & 4) != 0};
        EXPECT_EQ(format_text(QString(), flags), QString());
        EXPECT_EQ(format_text(QStringLiteral(" \t\n "), flags), QString());
    }
}

TEST(TidyWhitespace, Steps)
{
    const std::pair<const char16_t*, const char16_t*> cases[] = {
        {u"a \t \t b", u"a b"},
        {u"a  \n  b", u"a\nb"},
        {u"a\n\n\n\n\nb", u"a\n\nb"},
        {u"a \n \n \n b", u"a\n\nb"},
        // Any Unicode whitespace before punctuation goes, line breaks included.
        {u"a\u3000\u2003\n .", u"a."},
        {u"a \u00A0; b \u2028: c\t!", u"a; b: c!"},
        // Trailing and leading Unicode whitespace.
        {u"\u2029\u00A0 a \u3000", u"a"},
        // A no-break space is not a space for the space rules.
        {u"a\u00A0\u00A0b", u"a\u00A0\u00A0b"},
        {u"a\r\r\nb", u"a\r\r\nb"},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(_tidy_whitespace(q(input)), q(expected)) << QString::fromUtf16(input).toStdString();
}

TEST(Capitalize, OnlyAsciiLettersAreRaised)
{
    const std::pair<const char16_t*, const char16_t*> cases[] = {
        {u"  hello", u"  Hello"},
        {u"ok?\u00A0\nwhat", u"Ok?\u00A0\nWhat"},
        {u"a\n\u3000b", u"A\n\u3000B"},
        {u"x\n- item", u"X\n- item"},
        {u"\u00E9t\u00E9. \u00FCber", u"\u00E9t\u00E9. \u00FCber"},
        {u"one.two", u"One.two"},
        {u"\u0131 and i", u"\u0131 and I"},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(_capitalize(q(input)), q(expected)) << QString::fromUtf16(input).toStdString();
}

// An unpaired surrogate must not make the rules skip the whole text.
TEST(FormatText, UnpairedSurrogateDoesNotDisableTheRules)
{
    QString text = QStringLiteral("hello new line i said");
    text.append(QChar(0xD800));
    EXPECT_EQ(format_text(text), QStringLiteral("Hello\nI said") + QChar(QChar::ReplacementCharacter));
    QString paired = QStringLiteral("i ") + QString::fromUcs4(U"\U0001F600") + QStringLiteral(" new line ok");
    EXPECT_EQ(format_text(paired), QStringLiteral("I ") + QString::fromUcs4(U"\U0001F600") + QStringLiteral("\nOk"));
    const QChar lone_low(0xDC00);
    EXPECT_EQ(_tidy_whitespace(QStringLiteral("a \t b ,") + lone_low), QStringLiteral("a b,") + QChar(QChar::ReplacementCharacter));
    EXPECT_EQ(_capitalize(lone_low + QStringLiteral(". i")), QChar(QChar::ReplacementCharacter) + QStringLiteral(". I"));
}

class FormatWithConfig : public ::testing::Test {
protected:
    test::TempAppData appdata;
    Config config{QDir(appdata.base()).filePath(QStringLiteral("config.json"))};
};

TEST_F(FormatWithConfig, DefaultsFormat)
{
    EXPECT_EQ(format_with_config(QStringLiteral("um hi new line there"), config), QStringLiteral("Um hi\nThere"));
}

TEST_F(FormatWithConfig, FormatDisabledOnlyTrims)
{
    config.set("format_enabled", false);
    EXPECT_EQ(format_with_config(QStringLiteral("  hello  "), config), QStringLiteral("hello"));
    EXPECT_EQ(format_with_config(QStringLiteral("\u3000um new line i ,\u00A0"), config),
              QStringLiteral("um new line i ,"));
    EXPECT_EQ(format_with_config(QString(), config), QString());
}

TEST_F(FormatWithConfig, FlagsAreReadByTruthiness)
{
    config.set("format_enabled", 1);
    config.set("auto_capitalize", 0);
    config.set("spoken_commands", "");
    config.set("remove_fillers", "yes");
    EXPECT_EQ(format_with_config(QStringLiteral("um hi new line i"), config), QStringLiteral("hi new line i"));
    config.set("format_enabled", nullptr);
    EXPECT_EQ(format_with_config(QStringLiteral(" um hi "), config), QStringLiteral("um hi"));
}

TEST_F(FormatWithConfig, OnlyFillersGivesEmpty)
{
    config.set("remove_fillers", true);
    EXPECT_EQ(format_with_config(QStringLiteral("um, uh, erm"), config), QString());
}

// The transcription worker and the home window's test may format at the same time.
TEST(FormatText, ConcurrentCallsAgreeWithASingleCall)
{
    const QString text = QStringLiteral("um so i think new line we ship. bullet point tests , docs");
    const QString expected = format_text(text, FILLERS_ON);
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 300; ++i)
                if (format_text(text, FILLERS_ON) != expected)
                    ++mismatches;
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(mismatches.load(), 0);
}
