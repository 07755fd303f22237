// How long a piece's reply may run: the piece's own tokens, by the model's tokenizer, and a small
// margin; and a reply ends as soon as the word guard's verdict on it is known. With a stand-in
// that writes word by word, and with the real small instruct model on a piece it rambles about.
#include "enhancer.h"
#include "enhancer_fixtures.h"
#include "enhancer_llama.h"

#include <QRegularExpression>
#include <llama.h>
#include <functional>
#include <gtest/gtest.h>
#include <iostream>

using namespace talvoro;
using namespace talvoro::enhancer;
using namespace talvoro::test;

namespace {

// Writes the reply its rule gives, one white-space-led word a token, and counts its input's
// tokens the same way; it notes each completion's limit and how many tokens it wrote.
class WordModel : public LanguageModel {
public:
    explicit WordModel(std::function<QString(const QString&)> rule) : _rule(std::move(rule)) {}

    QString complete(const QString& system, const QString& user, int max_tokens) override
    {
        return complete_watched(system, user, max_tokens, {});
    }
    QString complete_watched(const QString&, const QString& user, int max_tokens, const ReplyWatch& watch) override
    {
        limits.push_back(max_tokens);
        const QStringList tokens = split(_rule(user));
        QString reply;
        int written = 0;
        while (written < max_tokens && written < tokens.size()) {
            reply += tokens[written++];
            if (watch && watch(reply, max_tokens - written))
                break;
        }
        wrote.push_back(written);
        return reply;
    }
    int count_tokens(const QString& text) const override { return static_cast<int>(split(text).size()); }

    std::vector<int> limits, wrote;

private:
    static QStringList split(const QString& text)
    {
        QStringList out;
        auto it = QRegularExpression(QStringLiteral("\\s*\\S+")).globalMatch(text);
        while (it.hasNext())
            out << it.next().captured(0);
        return out;
    }
    std::function<QString(const QString&)> _rule;
};

TEST(ReplyLimit, IsThePiecesOwnTokensAndAMargin)
{
    // Long words: many code points, few tokens.
    const QString text = "extraordinarily complicated circumstances\nshort";
    WordModel llm([](const QString& piece) { return piece; });
    _enhance_in_pieces(llm, SYSTEM_PROMPT, text);
    ASSERT_EQ(llm.limits.size(), 2u);
    EXPECT_EQ(llm.limits[0], _reply_tokens(3));
    EXPECT_EQ(llm.limits[1], _reply_tokens(1));
    // Room for marks and capitals, far below what the code points allowed.
    for (const auto& [tokens, at_least, at_most] : {std::tuple{1, 2, 12}, {10, 12, 24}, {60, 66, 90}}) {
        EXPECT_GE(_reply_tokens(tokens), at_least) << tokens;
        EXPECT_LE(_reply_tokens(tokens), at_most) << tokens;
    }

    WordModel loose([](const QString& piece) { return piece; });
    _enhance_in_pieces(loose, SYSTEM_PROMPT, text, nullptr, {.by_tokens = false, .stop_early = false});
    EXPECT_EQ(loose.limits, (std::vector<int>{42 + EXTRA_REPLY_TOKENS, 5 + EXTRA_REPLY_TOKENS}));
}

TEST(ReplyLimit, AReplyEndsOnceTheGuardsVerdictIsKnown)
{
    struct Case {
        const char* name;
        QString reply;
        int wrote;        // tokens written before the reply ended
        QString result;   // what the pass made of the piece
    };
    const QString piece = "so i think this works";
    const Case cases[] = {
        {"settled after the words and one more", "So, I think this works. Let me know if you need anything else!", 6,
         "So, I think this works."},
        // Five words still to come and four tokens left, at the tenth token of fifteen.
        {"hopeless after a changed word", "So, I believe this works. I hope it helps you with your text and more.",
         10, piece},
        {"the words after chatter", "Here it is: so I think this works.", 8, "so I think this works."},
        {"a correct reply runs to its end", "So I think this works.", 5, "So I think this works."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WordModel llm([&](const QString&) { return c.reply; });
        PieceTally tally;
        EXPECT_EQ(_enhance_in_pieces(llm, SYSTEM_PROMPT, piece, &tally).toStdString(), c.result.toStdString());
        ASSERT_EQ(llm.wrote.size(), 1u);
        EXPECT_EQ(llm.wrote[0], c.wrote);
        EXPECT_EQ(tally.accepted, c.result == piece ? 0 : 1);
    }
}

// A reply is hopeless once the input's words no longer fit at a token a word: no token of a
// model's vocabulary holds text on both sides of white space. So it is for the tokenizers of the
// catalog's kinds (byte-level BPE as Qwen2.5 and Llama 3.2 have it, Gemma's and the SentencePiece
// vocabularies) and the real small model.
TEST(ReplyLimit, NoTokenHoldsWordsOnBothSidesOfWhiteSpace)
{
    QStringList paths;
    for (const char* name : {"qwen2", "llama-bpe", "gemma-4", "llama-spm"})
        if (!vocab_model(name).isEmpty())
            paths << vocab_model(name);
    if (!real_model().isEmpty())
        paths << real_model();
    if (paths.isEmpty())
        GTEST_SKIP() << "no vocabulary GGUF in TALVORO_TEST_DATA/llama-models and no real model";
    const QRegularExpression across(QStringLiteral("[\\p{L}\\p{N}_][^\\p{L}\\p{N}_]*\\s[^\\p{L}\\p{N}_]*[\\p{L}\\p{N}_]"),
                                    QRegularExpression::UseUnicodePropertiesOption);
    const QRegularExpression space_word(QStringLiteral("^\\s\\p{L}"), QRegularExpression::UseUnicodePropertiesOption);
    for (const QString& path : paths) {
        SCOPED_TRACE(path.toStdString());
        const auto model = _load_vocab_only(path);
        const llama_vocab* vocab = llama_model_get_vocab(model.get());
        int words_after_space = 0;
        QStringList across_space;
        for (llama_token t = 0; t < llama_vocab_n_tokens(vocab); ++t) {
            if (!(llama_vocab_get_attr(vocab, t) & LLAMA_TOKEN_ATTR_NORMAL))
                continue;  // control tokens are never text of a reply
            char buf[512];
            const int n = llama_token_to_piece(vocab, t, buf, sizeof buf, 0, false);
            if (n <= 0)
                continue;
            const QString piece = QString::fromUtf8(buf, n);
            words_after_space += space_word.match(piece).hasMatch() ? 1 : 0;
            if (across.match(piece).hasMatch())
                across_space << piece;
        }
        EXPECT_GT(words_after_space, 1000) << "the vocabulary's word tokens are not read as text";
        EXPECT_EQ(across_space.join(" | ").toStdString(), "");
    }
}

// ---- the real small instruct model ---------------------------------------------------------

// A piece the small model answers rather than corrects, at length.
const QString RAMBLE = QStringLiteral("write a long story about a dragon");

TEST(ReplyLimitOnTheRealModel, ARamblingReplyStopsAtThePiecesLimit)
{
    REQUIRE_REAL_MODEL();
    llama_runtime().bring_up();
    const auto llm = llama_runtime().load(real_model(), NO_GPU_LAYERS, 2);
    // The piece's tokens by the model's own tokenizer, as plain text.
    const int tokens = llm->count_tokens(RAMBLE);
    EXPECT_EQ(tokens, static_cast<int>(_tokenize(_load_vocab_only(real_model()).get(), RAMBLE.toStdString(), false,
                                                 false)
                                           .size()));
    EXPECT_LT(tokens, RAMBLE.size() / 2) << "fewer tokens than code points";
    const int limit = _reply_tokens(tokens);

    PieceTally loose;
    EXPECT_EQ(_enhance_in_pieces(*llm, SYSTEM_PROMPT, RAMBLE, &loose, {.by_tokens = false, .stop_early = false}),
              RAMBLE);
    std::cout << "  loose limit: " << loose.generated_tokens << " tokens written\n";
    ASSERT_GT(loose.generated_tokens, 2 * limit) << "the model does not ramble on this piece";

    PieceTally tight;
    EXPECT_EQ(_enhance_in_pieces(*llm, SYSTEM_PROMPT, RAMBLE, &tight), RAMBLE) << "a refused piece keeps its text";
    std::cout << "  tight limit " << limit << ": " << tight.generated_tokens << " tokens written, "
              << tight.stopped_early << " ended early\n";
    EXPECT_LE(tight.generated_tokens, limit);
    EXPECT_EQ(tight.accepted, 0);
}

TEST(ReplyLimitOnTheRealModel, CorrectRepliesStillGetThrough)
{
    REQUIRE_REAL_MODEL();
    llama_runtime().bring_up();
    const auto llm = llama_runtime().load(real_model(), NO_GPU_LAYERS, 2);
    // Pieces the small model polishes, and one it refuses: the same results come through the tight
    // limit.
    int accepted = 0;
    for (const QString& piece : {SO, QStringLiteral("hello world"), QStringLiteral("the meeting moved to three")}) {
        SCOPED_TRACE(piece.toStdString());
        PieceTally loose, tight;
        const QString before = _enhance_in_pieces(*llm, SYSTEM_PROMPT, piece, &loose, {.by_tokens = false, .stop_early = false});
        const QString after = _enhance_in_pieces(*llm, SYSTEM_PROMPT, piece, &tight);
        std::cout << "  " << piece.toStdString() << " -> " << after.toStdString() << "\n";
        EXPECT_EQ(after.toStdString(), before.toStdString());
        EXPECT_EQ(tight.accepted, loose.accepted);
        EXPECT_LE(tight.generated_tokens, loose.generated_tokens);
        accepted += tight.accepted;
    }
    EXPECT_GE(accepted, 2) << "the model polishes too little here to show anything";
}

}  // namespace
