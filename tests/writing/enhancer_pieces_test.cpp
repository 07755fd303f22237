// The enhancement pass over a long dictation: piece by piece through the model, each reply checked
// by the word guard on its own, with a model that answers by rule and with the real small model.
#include "enhancer.h"
#include "enhancer_llama.h"
#include "enhancer_test_support.h"

#include <QRegularExpression>
#include <QStringList>
#include <functional>
#include <gtest/gtest.h>
#include <iostream>

using namespace talvoro;
using namespace talvoro::enhancer;
using talvoro::test::place_model;
using talvoro::test::real_model;
using talvoro::test::vocab_model;

namespace {

const auto* const SETTINGS = testing::AddGlobalTestEnvironment(new talvoro::test::SettingsFolderForProcess);

// Answers every piece by a rule and notes what it was sent.
class RuleModel : public LanguageModel {
public:
    struct Call {
        QString user;
        int max_tokens;
    };
    explicit RuleModel(std::function<QString(const QString&)> rule) : _rule(std::move(rule)) {}
    QString complete(const QString&, const QString& user, int max_tokens) override
    {
        calls.push_back({user, max_tokens});
        return _rule(user);
    }
    std::vector<Call> calls;

private:
    std::function<QString(const QString&)> _rule;
};

// What a dutiful model makes of a piece: first letter up, a full stop at the end when it has none.
QString polish(const QString& piece)
{
    QString s = piece.trimmed();
    s[0] = s[0].toUpper();
    if (!s.endsWith(u'.') && !s.endsWith(u'!') && !s.endsWith(u'?'))
        s += u'.';
    return s;
}

QString words(int count)
{
    QStringList w;
    for (int i = 0; i < count; ++i)
        w << QStringLiteral("w%1").arg(i);
    return w.join(u' ');
}

TEST(PiecesByRule, EachPieceGoesAloneAndTheRepliesTakeItsPlace)
{
    const QString text = "first one is here. second one here! third one? fourth comes next.\n- milk\n-.\nlast line";
    RuleModel llm(polish);
    PieceTally tally;
    const QString out = _enhance_in_pieces(llm, SYSTEM_PROMPT, text, &tally);
    EXPECT_EQ(out.toStdString(),
              "First one is here. second one here! third one? Fourth comes next.\n- milk.\n-.\nLast line.");
    const QStringList sent = {"first one is here. second one here! third one? ", "fourth comes next.\n", "- milk\n",
                              "last line"};
    ASSERT_EQ(llm.calls.size(), static_cast<std::size_t>(sent.size())) << "the line without words is not sent";
    for (int i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(llm.calls[i].user, sent[i]);
        // A model without a tokenizer of its own counts code points.
        EXPECT_EQ(llm.calls[i].max_tokens, _reply_tokens(static_cast<int>(sent[i].size()))) << "each piece its own limit";
    }
    EXPECT_EQ(tally.pieces, 5);
    EXPECT_EQ(tally.sent, 4);
    EXPECT_EQ(tally.accepted, 4);
}

TEST(PiecesByRule, ARefusedPieceKeepsItsOwnTextAndTheOthersArePolished)
{
    const QString text = "send it to bob today. " + words(45) + " done. ok then";
    RuleModel llm([](const QString& piece) {
        if (piece.contains("bob"))
            return QStringLiteral("Send it to Rob today.");  // another word: refused
        if (piece.startsWith("ok"))
            return QStringLiteral("Sure! Here is the text: Ok then. Anything else?");  // chatter around it
        return polish(piece);
    });
    PieceTally tally;
    const QString out = _enhance_in_pieces(llm, SYSTEM_PROMPT, text, &tally);
    // The long sentence went in two parts; where it was cut there is neither a full stop nor a capital.
    EXPECT_EQ(out.toStdString(), ("send it to bob today. W" + words(45).mid(1) + " done. Ok then.").toStdString());
    EXPECT_EQ(tally.pieces, 4);
    EXPECT_EQ(tally.sent, 4);
    EXPECT_EQ(tally.accepted, 3);
}

TEST(PiecesByRule, AFailingPieceFailsTheWholePassWithItsMessage)
{
    RuleModel llm([](const QString& piece) -> QString {
        if (piece.startsWith("four"))
            throw std::runtime_error("decode failed: out of memory");
        return polish(piece);
    });
    const QString text = "one. two. three. four. five.";
    std::string message;
    try {
        _enhance_in_pieces(llm, SYSTEM_PROMPT, text);
        ADD_FAILURE() << "no failure";
    } catch (const EnhancerError& e) {
        message = e.what();
    }
    EXPECT_EQ(message, "decode failed: out of memory");
    EXPECT_EQ(llm.calls.size(), 2u) << "the first piece went through, the second failed";
}

// ---- the real small instruct model --------------------------------------------------------

// Lines the small model polishes and lines it answers instead of correcting, whose pieces the
// guard refuses; the blank line is kept as it is.
const QString DICTATION = QStringLiteral(
    "the meeting moved to three\n"
    "please send the report by monday\n"
    "hello world\n\n"
    "so i think this works. we agree the release moves to next week. the meeting moved to three");

TEST(PiecesOnTheRealModel, EveryPieceKeepsItsWordsAndReadsLikeItWouldAlone)
{
    if (real_model().isEmpty())
        GTEST_SKIP() << talvoro::test::REAL_MODEL_MISSING;
    place_model(resolve(), real_model());
    LocalEnhancer enhancer;
    PieceTally tally;
    const QString out = enhancer.enhance(DICTATION, std::nullopt, &tally);
    std::cout << "  " << tally.pieces << " pieces, " << tally.accepted << " accepted:\n" << out.toStdString() << "\n";
    EXPECT_EQ(tally.pieces, 4);  // three lines, then three sentences in one piece
    EXPECT_EQ(tally.sent, tally.pieces);
    EXPECT_GE(tally.accepted, 1) << "no piece was polished";
    EXPECT_LT(tally.accepted, tally.sent) << "the small model refuses some of these";
    EXPECT_NE(out, DICTATION);

    const auto word_list = [](const QString& s) {
        return s.toLower().split(QRegularExpression(QStringLiteral("[^\\p{L}\\p{N}_]+"),
                                                    QRegularExpression::UseUnicodePropertiesOption),
                                 Qt::SkipEmptyParts);
    };
    EXPECT_EQ(word_list(out), word_list(DICTATION)) << "not a word changed";
    EXPECT_EQ(out.count(u'\n'), 4) << "the lines stay where they were";
    EXPECT_EQ(out.count(QStringLiteral("\n\n")), 1);
    {
        std::lock_guard lock(_model_lock());
        EXPECT_GT(_load(resolve()).last_stats().reused_tokens, 0) << "the prompt prefix was read again";
    }

    // Each piece as the pass gives it alone: the pieces do not depend on each other.
    QString alone;
    for (const Piece& p : _pieces(DICTATION)) {
        const QString own = DICTATION.mid(p.start, p.end - p.start);
        alone += enhancer.enhance(own);
    }
    EXPECT_EQ(out.toStdString(), alone.toStdString());
}

}  // namespace
