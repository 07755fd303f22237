// The scorer behind every word error rate of the tests and benches: edits between what was said
// and what was heard, where a compound's closed, open and hyphenated forms are the same word, and
// so are a word's British and American spellings; nothing else is forgiven.
#include "real_speech.h"
#include "word_errors.h"

#include <gtest/gtest.h>

using namespace talvoro;

namespace {

TEST(WordErrors, CountsEditsAndTakesACompoundInAnyOfItsFormsAndSpellingsAsOneWord)
{
    struct Case {
        const char* said;
        const char* heard;
        int edits;
    };
    const Case cases[] = {
        {"your call cannot be completed", "Your call cannot be completed.", 0},
        {"that pin is invalid", "that pen is invalid", 1},        // a word misheard
        {"you have been removed", "you have removed", 1},         // one lost
        {"you have been removed", "you have been been removed", 1},
        {"", "hello there", 2},
        {"hello there", "", 2},
        {"using your touchtone keypad", "Using your Touch Tone keypad", 0},
        {"using your touchtone keypad", "using your touch-tone keypad", 0},
        {"agent log in please", "Agent login, please.", 0},
        {"removed from the blacklist", "removed from the black list", 0},
        // Only the pieces of the very word join: a wrong word written open stays two errors,
        // and so do pieces in the wrong order or with a word between them.
        {"the only participant in the conference", "the only participant in the com friends", 2},
        {"the only participant in the conference", "the only participant in the comfriends", 1},
        {"removed from the blacklist", "removed from the list black", 2},
        {"removed from the blacklist", "removed from the black a list", 3},
        {"press 1 for star", "Press one for *.", 0},  // the keypad as the voice says it
        {"your call cannot be completed as dialed", "Your call cannot be completed as dialled.", 0},
        {"the color of the theater", "The colour of the theatre.", 0},
        {"the form was filed", "the form was filled", 1},  // other words, whatever the doubled letter
    };
    for (const Case& c : cases) {
        const QStringList said = test::prompt_words(QString::fromUtf8(c.said));
        const QStringList heard = test::prompt_words(QString::fromUtf8(c.heard));
        EXPECT_EQ(test::word_edits(said, heard), c.edits) << c.said << " / " << c.heard;
        EXPECT_EQ(test::word_edits(heard, said), c.edits) << "the other way: " << c.said << " / " << c.heard;
    }
}

}  // namespace
