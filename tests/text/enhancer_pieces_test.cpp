// A transcript cut into pieces for the enhancement pass, and a piece's reply put back in place.
#include "enhancer_pieces.h"

#include <QStringList>
#include <gtest/gtest.h>

using namespace talvoro::enhancer;

namespace {

// Cuts transcripts with _pieces and compares the parts as text, then checks how _piece_result puts
// a reply back in a piece's place. A piece is a range of the transcript with two flags:
// cut_in_sentence when its sentence runs on past its end, continues_sentence when it began before
// its start. The cutting tests check these flags, and the table for putting back sets them by
// hand, since they decide which marks and capitals of a reply are undone at a seam.
QStringList texts_of(const QString& text)
{
    QStringList out;
    // The end is one past the piece's last character, while mid takes a length.
    for (const Piece& p : _pieces(text))
        out << text.mid(p.start, p.end - p.start);
    return out;
}

// Numbered words, so that a lost, doubled or moved one shows: words(30, 3) is "w30 w31 w32". There
// is no space at either end; the caller adds those at the joins.
QString words(int from, int count)
{
    QStringList w;
    for (int i = from; i < from + count; ++i)
        w << QStringLiteral("w%1").arg(i);
    return w.join(u' ');
}

struct CutCase {
    const char* name;
    QString text;
    // White space after a cut belongs to the piece before it, so "three? " ends with its space and
    // "four." starts with its letter.
    QStringList pieces;
};

void PrintTo(const CutCase& c, std::ostream* os)
{
    *os << c.name;
}

// The table's tests run under the suite name Table/Cut, apart from the plain tests named Cut
// further down, which take no parameter.
class Cut : public testing::TestWithParam<CutCase> {};

TEST_P(Cut, PiecesCoverTheTextAtSentenceEnds)
{
    const CutCase& c = GetParam();
    EXPECT_EQ(texts_of(c.text), c.pieces);
    EXPECT_EQ(texts_of(c.text).join(QString()), c.text) << "the pieces side by side are the text";
}

// Up to three sentences gather in a piece, fewer when the words grow too many: 30 and 15 words
// stay apart, 15 and 5 go together. Were the marks in "3.50" and "e.g.not" sentence ends, that row
// would count five sentences and be cut.
INSTANTIATE_TEST_SUITE_P(
    Table, Cut,
    testing::Values(
        CutCase{"one_sentence", "so i think this works", {"so i think this works"}},
        CutCase{"blank", "   ", {"   "}},
        CutCase{"no_words", "-.", {"-."}},
        CutCase{"white_space_kept_around", "  one. two.  ", {"  one. two.  "}},
        CutCase{"three_sentences_gather", "one. two! three? four.", {"one. two! three? ", "four."}},
        CutCase{"marks_inside_words_do_not_cut", "it costs 3.50 today. e.g.not here", {"it costs 3.50 today. e.g.not here"}},
        CutCase{"closing_quote_and_bracket_stay", "he said \"stop.\" (really!) then left. ok",
                {"he said \"stop.\" (really!) then left. ", "ok"}},
        CutCase{"ellipsis_and_full_width", "wait\u2026 yes\u3002 no\uFF01 maybe", {"wait\u2026 yes\u3002 no\uFF01 ", "maybe"}},
        CutCase{"line_break_always_cuts", "- milk\n- bread\n\nthen go home.", {"- milk\n", "- bread\n\n", "then go home."}},
        CutCase{"words_limit_gathers_less",
                words(0, 30) + ". " + words(30, 15) + ". " + words(45, 5) + ".",
                {words(0, 30) + ". ", words(30, 15) + ". " + words(45, 5) + "."}}),
    [](const testing::TestParamInfo<CutCase>& info) { return std::string(info.param.name); });

TEST(Cut, ALongSentenceIsCutBetweenWordsIntoPartsOfAboutTheSameSize)
{
    // 100 words without a sentence end: three parts of 34, 33 and 33 words.
    const QString text = words(0, 100);
    const std::vector<Piece> pieces = _pieces(text);
    // Stops the test here on a wrong count, as the lines below index the pieces.
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(texts_of(text), (QStringList{words(0, 34) + " ", words(34, 33) + " ", words(67, 33)}));
    // The flags agree across each seam: where one piece is cut in its sentence, the next continues
    // it.
    EXPECT_TRUE(pieces[0].cut_in_sentence && !pieces[0].continues_sentence);
    EXPECT_TRUE(pieces[1].cut_in_sentence && pieces[1].continues_sentence);
    EXPECT_TRUE(!pieces[2].cut_in_sentence && pieces[2].continues_sentence);
}

TEST(Cut, ALongSentenceIsCutAfterAClauseMarkWhereItHasOne)
{
    // A comma after word 25 of 60: the first part ends there rather than at word 30.
    const QString text = words(0, 25) + ", " + words(25, 35) + " end.";
    const QStringList got = texts_of(text);
    ASSERT_EQ(got.size(), 2);
    EXPECT_EQ(got[0], words(0, 25) + ", ");
    // Together with the check above, this fixes the second part as all that follows the comma and
    // its space.
    EXPECT_EQ(got[0] + got[1], text);
}

// By their number the three sentences could share a piece, but the middle one has 50 words and is
// cut in two, which makes four pieces. Only the seam between its halves is flagged; the short
// neighbours end and begin at true sentence ends.
TEST(Cut, SentencesAroundALongOneStayApart)
{
    const QString text = "first. " + words(0, 50) + ". last.";
    const std::vector<Piece> pieces = _pieces(text);
    const QStringList got = texts_of(text);
    ASSERT_EQ(got.size(), 4);
    EXPECT_EQ(got[0], "first. ");
    EXPECT_EQ(got[3], "last.");
    EXPECT_FALSE(pieces[0].cut_in_sentence);
    EXPECT_TRUE(pieces[1].cut_in_sentence);
    EXPECT_TRUE(pieces[2].continues_sentence);
    EXPECT_FALSE(pieces[3].continues_sentence);
}

struct ResultCase {
    const char* name;
    // Only the flags matter in these rows, so start and end stay 0. The order is start, end,
    // cut_in_sentence, continues_sentence.
    Piece piece;
    QString own;
    // What is left of the reply after the guard; empty means refused, and the piece's own text
    // then comes back whole.
    QString kept;
    QString result;
};

void PrintTo(const ResultCase& c, std::ostream* os)
{
    *os << c.name;
}

class PutBack : public testing::TestWithParam<ResultCase> {};

TEST_P(PutBack, KeepsTheWhiteSpaceAndTheSeamsOfACut)
{
    const ResultCase& c = GetParam();
    EXPECT_EQ(_piece_result(c.piece, c.own, c.kept).toStdString(), c.result.toStdString());
}

// At a cut, a closing mark goes only if the piece had none: "the." becomes "the ", but "Wait..."
// keeps its dots. In a continuation the first letter turns small again only if it was small
// before, even behind a quote; the pronoun "I" keeps its capital although the piece had "i".
INSTANTIATE_TEST_SUITE_P(
    Table, PutBack,
    testing::Values(
        ResultCase{"accepted", {}, "so it works ", "So it works.", "So it works. "},
        ResultCase{"refused_keeps_its_own", {}, "  so it works\n\n", "", "  so it works\n\n"},
        ResultCase{"cut_drops_the_added_mark", {0, 0, true, false}, "we went to the ", "We went to the.",
                   "We went to the "},
        ResultCase{"cut_keeps_a_mark_of_its_own", {0, 0, true, false}, "wait... ", "Wait...", "Wait... "},
        ResultCase{"continuation_keeps_the_small_letter", {0, 0, false, true}, "and then we left", "And then we left.",
                   "and then we left."},
        ResultCase{"continuation_with_the_pronoun", {0, 0, false, true}, "i left early", "I left early.",
                   "I left early."},
        ResultCase{"continuation_quoted", {0, 0, false, true}, "\"and so\" on", "\"And so\" on.", "\"and so\" on."},
        ResultCase{"capital_of_its_own_stays", {0, 0, false, true}, "Paris was next", "Paris was next.",
                   "Paris was next."}),
    [](const testing::TestParamInfo<ResultCase>& info) { return std::string(info.param.name); });

TEST(Words, AsTheGuardCountsThem)
{
    EXPECT_TRUE(_has_words("- milk"));
    EXPECT_TRUE(_has_words(QStringLiteral("है")));
    EXPECT_FALSE(_has_words("-. ?!"));
    // A combining mark with no letter before it does not make a word, while the vowel sign in the
    // Hindi word above follows a letter that does.
    EXPECT_FALSE(_has_words(QStringLiteral("\u0301 ...")));
    EXPECT_FALSE(_has_words(""));
}

}  // namespace
