// A reply that is still being written, against the word guard: settled once what the guard keeps
// of it can no longer change, hopeless once the input's words no longer fit in the tokens left.
#include "enhancer_guard.h"

#include <gtest/gtest.h>

using namespace talvoro::enhancer;

namespace {

const QString HOW = QStringLiteral("hello world how are you");

struct CourseCase {
    const char* name;
    QString input;
    QString reply;  // as far as it is written
    int tokens_left;
    ReplyCourse course;
};

void PrintTo(const CourseCase& c, std::ostream* os)
{
    *os << c.name;
}

class Course : public testing::TestWithParam<CourseCase> {};

TEST_P(Course, SaysWhereTheReplyStands)
{
    const CourseCase& c = GetParam();
    EXPECT_EQ(_reply_course(c.reply, c.input, c.tokens_left), c.course);
}

// Each row that turns on the tokens left comes with the row one token short of it.
INSTANTIATE_TEST_SUITE_P(
    Cases, Course,
    testing::Values(
        CourseCase{"nothing_yet_room_for_every_word", HOW, "", 5, ReplyCourse::Open},
        CourseCase{"nothing_yet_one_word_short", HOW, "", 4, ReplyCourse::Hopeless},
        // "world" may be whole already: the three words after it need a token each.
        CourseCase{"writing_the_second_word", HOW, "Hello, world", 3, ReplyCourse::Open},
        CourseCase{"writing_the_second_word_short", HOW, "Hello, world", 2, ReplyCourse::Hopeless},
        CourseCase{"a_word_partly_written", QStringLiteral("wonderful day"), "Wonder", 1, ReplyCourse::Open},
        CourseCase{"a_word_partly_written_short", QStringLiteral("wonderful day"), "Wonder", 0,
                   ReplyCourse::Hopeless},
        CourseCase{"last_word_at_the_limit", HOW, "Hello world, how are you", 0, ReplyCourse::Open},
        CourseCase{"all_words_and_nothing_after", HOW, "Hello world, how are you?", 0, ReplyCourse::Open},
        // After chatter the input's words are all still to come.
        CourseCase{"chatter_then_the_first_word", HOW, "Sure! Here is the text: Hello", 4, ReplyCourse::Open},
        CourseCase{"chatter_then_the_first_word_short", HOW, "Sure! Here is the text: Hello", 3,
                   ReplyCourse::Hopeless},
        // A changed word breaks the run: the whole input would have to follow.
        CourseCase{"a_changed_word", HOW, "Hello world, how is", 5, ReplyCourse::Open},
        CourseCase{"a_changed_word_short", HOW, "Hello world, how is", 4, ReplyCourse::Hopeless},
        // The best start counts: the second "hello" begins the run.
        CourseCase{"a_repeated_first_word", HOW, "hello hello world", 3, ReplyCourse::Open},
        CourseCase{"a_repeated_first_word_short", HOW, "hello hello world", 2, ReplyCourse::Hopeless},
        // Words that no white space separates may come in one token.
        CourseCase{"words_joined_by_an_apostrophe", QStringLiteral("it's fine"), "", 2, ReplyCourse::Open},
        CourseCase{"words_joined_by_an_apostrophe_short", QStringLiteral("it's fine"), "", 1, ReplyCourse::Hopeless},
        CourseCase{"a_word_after_the_run", HOW, "Hello world, how are you? I", 9, ReplyCourse::Settled},
        CourseCase{"a_word_after_chatter_and_run", HOW, "Here: hello world how are you. Hope this helps", 0,
                   ReplyCourse::Settled},
        CourseCase{"capitals_and_marks_only_change_nothing", HOW, "HELLO, WORLD! How are YOU... so", 3,
                   ReplyCourse::Settled},
        CourseCase{"an_input_without_words", QStringLiteral("... -"), "Anything at all", 0, ReplyCourse::Open}));

// Settled means settled: whatever the model writes on, the guard keeps what it keeps now.
TEST(Course, ASettledReplyKeepsWhatItKeepsWhateverFollows)
{
    struct Case {
        QString input;
        QString reply;
    };
    const Case cases[] = {
        {HOW, "Hello world, how are you? I"},
        {HOW, "Here you go: \"hello world how are you.\" Thanks"},
        {HOW, "hello world how are you! x"},
        {HOW, "\"Hello world how are you.\" Thanks"},
        {QStringLiteral("it's fine"), "It's fine. It"},
    };
    const QString continuations[] = {"", "s", " more words.", "\" and a quote\"", ". hello world how are you.",
                                     "?! \n\nAnything"};
    for (const Case& c : cases) {
        ASSERT_EQ(_reply_course(c.reply, c.input, 100), ReplyCourse::Settled) << c.reply.toStdString();
        const QString now = _accept_reply(c.reply, c.input);
        EXPECT_NE(now, c.input) << "the reply is kept";
        for (const QString& more : continuations)
            EXPECT_EQ(_accept_reply(c.reply + more, c.input).toStdString(), now.toStdString())
                << c.reply.toStdString() << " + " << more.toStdString();
    }
}

}  // namespace
