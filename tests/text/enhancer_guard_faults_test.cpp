// The word guard where the transcript gives it little to hold on to: a dictation without words,
// and words whose last character carries combining marks.
#include "enhancer_guard.h"

#include <gtest/gtest.h>

using namespace talvoro::enhancer;

namespace {

struct Case {
    const char* name;
    QString input;
    QString reply;
    QString result;
};

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

class GuardFaults : public testing::TestWithParam<Case> {};

TEST_P(GuardFaults, KeepOnlyWhatWasSaid)
{
    const Case& c = GetParam();
    EXPECT_EQ(_accept_reply(c.reply, c.input).toStdString(), c.result.toStdString());
}

const QString APOLOGY = QStringLiteral(
    "I'm sorry, but I can't help with that request because the text you sent contains only a list marker "
    "and no words for me to correct. If you send me the sentence you want proofread, I will gladly fix its "
    "punctuation and capitalization for you. Please let me know if there is anything else I can do to help "
    "you today.");

// A dictation of layout commands alone has no word a reply could be checked against: whatever
// the model says, the text goes on as it was.
INSTANTIATE_TEST_SUITE_P(
    NoWords, GuardFaults,
    testing::Values(Case{"bullet_point_and_apology", "-.", APOLOGY, "-."},
                    Case{"ellipsis_and_chatter", "...", "Sure! Here you go.", "..."},
                    Case{"marks_only_same_reply", "?!", "?!", "?!"},
                    Case{"line_breaks_and_dash", "-\n\n-", "- Item one.\n- Item two.", "-\n\n-"},
                    Case{"combining_mark_alone", QStringLiteral("\u0301"), "Accent.", QStringLiteral("\u0301")}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Cut out of chatter, the last word keeps the marks that belong to its last character, and a
// sentence mark after them is taken as after any word.
INSTANTIATE_TEST_SUITE_P(
    CombiningMarks, GuardFaults,
    testing::Values(
        Case{"hindi_vowel_sign", QStringLiteral("यह ठीक है"), QStringLiteral("Sure: यह ठीक है. Thanks"),
             QStringLiteral("यह ठीक है.")},
        Case{"hindi_without_mark_after", QStringLiteral("यह ठीक है"), QStringLiteral("Here: यह ठीक है thanks"),
             QStringLiteral("यह ठीक है")},
        Case{"thai_tone_mark", QStringLiteral("ไม่"), QStringLiteral("Answer: ไม่ ok"), QStringLiteral("ไม่")},
        Case{"thai_tone_mark_then_question", QStringLiteral("ไปไหม ไม่"), QStringLiteral("Here: ไปไหม ไม่? done"),
             QStringLiteral("ไปไหม ไม่?")},
        Case{"latin_decomposed_accent", QStringLiteral("cafe\u0301"), QStringLiteral("Fixed: Cafe\u0301. Done"),
             QStringLiteral("Cafe\u0301.")},
        Case{"two_marks_on_one_letter", QStringLiteral("se\u0301\u0323"), QStringLiteral("Ok: Se\u0301\u0323! Bye"),
             QStringLiteral("Se\u0301\u0323!")},
        Case{"mark_inside_and_at_end", QStringLiteral("नमस्ते दुनिया"),
             QStringLiteral("Reply: नमस्ते दुनिया. End"), QStringLiteral("नमस्ते दुनिया.")}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
