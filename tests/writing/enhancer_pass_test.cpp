// The enhancement pass with a scripted model, where the reply must be chosen: the prompt and token
// limit the model gets, the guard over its replies, and the settings that switch the pass.
#include "config.h"
#include "enhancer_fixtures.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <mutex>
#include <optional>
#include <vector>

using namespace talvoro;
using namespace talvoro::enhancer;
using namespace talvoro::test;

namespace {

// Runs the enhancement pass against a model whose reply the test sets, so both what the model is
// sent and what becomes of its answer can be checked exactly. The fixture loads a ScriptedModel
// into the shared slot under the path of spec(), and an enhancer built with that key then uses it.
// One Script joins the two sides: a test sets reply or failure before a call and reads the
// recorded calls afterwards. Each test starts with a new Script and a fresh load.
const auto* const SETTINGS = testing::AddGlobalTestEnvironment(new talvoro::test::SettingsFolderForProcess);

// ---- the pass, with a scripted model where the reply must be chosen ------------------------

struct Script {
    // complete() holds this while it records and answers. The tests use the fields without it,
    // between calls, when enhance() has already returned.
    std::mutex m;
    QString reply;
    // When set, this wins over reply, and the call is still recorded because the entry is added
    // before the throw.
    std::optional<std::string> failure;
    struct Call {
        QString system, user;
        int max_tokens;
    };
    std::vector<Call> calls;
};

// Shares ownership of its script because the slot keeps the model after the fixture is gone.
class ScriptedModel : public LanguageModel {
public:
    explicit ScriptedModel(std::shared_ptr<Script> s) : _s(std::move(s)) {}
    QString complete(const QString& system, const QString& user, int max_tokens) override
    {
        std::lock_guard lock(_s->m);
        _s->calls.push_back({system, user, max_tokens});
        if (_s->failure)
            throw std::runtime_error(*_s->failure);
        return _s->reply;
    }

private:
    std::shared_ptr<Script> _s;
};

class ScriptedPass : public testing::Test {
protected:
    void SetUp() override
    {
        if (vocab_model("qwen2").isEmpty())
            GTEST_SKIP() << "vocabulary GGUFs are not in TALVORO_TEST_DATA/llama-models";
        // Any file serves as the scripted model's GGUF: it is never read.
        place_model(spec(), vocab_model("qwen2"));
        script = std::make_shared<Script>();
        ModelRuntime rt;
        rt.bring_up = [] {};
        // Copies the shared pointer into the lambda instead of capturing the fixture, so a model
        // made here never reaches back into a finished test.
        rt.load = [s = script](const QString&, int, int) { return std::make_unique<ScriptedModel>(s); };
        // Released when SetUp returns. The pass takes this lock itself, so it must be free when a
        // test body calls enhance().
        std::lock_guard lock(_model_lock());
        // Without this step the next load would find its path already held and keep the previous
        // test's model, which answers from the previous Script.
        _load_path("/m/not-the-scripted-one.gguf", rt);  // so the next load is a fresh one
        _load_path(_gguf_path(spec()), rt);
    }
    // Not the default model, so a test can remove the default one and leave the scripted model's
    // file in place.
    static const ModelSpec& spec() { return resolve(QStringLiteral("gemma-2-2b")); }

    std::shared_ptr<Script> script;
};

TEST_F(ScriptedPass, SendsTheSystemPromptAndTheTextWithTheTokenLimit)
{
    script->reply = "So I think this works.";
    LocalEnhancer enhancer(spec().key);
    EXPECT_EQ(enhancer.enhance(SO), "So I think this works.");
    ASSERT_EQ(script->calls.size(), 1u);
    EXPECT_EQ(script->calls[0].system, SYSTEM_PROMPT);
    EXPECT_EQ(script->calls[0].user, SO);
    // The sample has 21 code points, 17 letters and 4 spaces.
    EXPECT_EQ(script->calls[0].max_tokens, _reply_tokens(21));
}

// A model without a tokenizer of its own (this stand-in) counts the text's code points as its tokens.
TEST_F(ScriptedPass, TokenLimitCountsCodePoints)
{
    struct Case {
        QString text;
        int code_points;
    };
    // The second text is 7 code points but 8 UTF-16 units, as the emoji takes two, so counting
    // with QString::size() would fail. The third shows that outer blanks count too.
    const Case cases[] = {{"0123456789", 10}, {QString::fromUcs4(U"caf\u00e9 \U0001F600!"), 7}, {" x ", 3}};
    LocalEnhancer enhancer(spec().key);
    for (const Case& c : cases) {
        // The script outlives the loop, so without this the check for exactly one call would fail
        // in the second round.
        script->calls.clear();
        enhancer.enhance(c.text);
        ASSERT_EQ(script->calls.size(), 1u);
        EXPECT_EQ(script->calls[0].max_tokens, _reply_tokens(c.code_points)) << c.text.toStdString();
        EXPECT_EQ(script->calls[0].user, c.text) << "the text goes to the model exactly as passed";
    }
}

TEST_F(ScriptedPass, StyleNoteIsTrimmedAndAppended)
{
    // The reply does not matter here, only the system prompts that were recorded.
    script->reply = "";
    LocalEnhancer enhancer(spec().key);
    enhancer.enhance(SO, QStringLiteral("  be formal  "));
    // An empty note must act like no note at all, without even a trailing space after the prompt.
    enhancer.enhance(SO, QString());
    enhancer.enhance(SO);
    ASSERT_EQ(script->calls.size(), 3u);
    EXPECT_EQ(script->calls[0].system, SYSTEM_PROMPT + " be formal");
    EXPECT_EQ(script->calls[1].system, SYSTEM_PROMPT);
    EXPECT_EQ(script->calls[2].system, SYSTEM_PROMPT);
}

TEST_F(ScriptedPass, EmptyOrBlankTextNeverReachesTheModel)
{
    LocalEnhancer enhancer(spec().key);
    EXPECT_EQ(enhancer.enhance(""), "");
    EXPECT_EQ(enhancer.enhance("   \n"), "   \n");
    // Not even a download check: a model that is not there changes nothing.
    LocalEnhancer missing(QStringLiteral("llama-3.2-1b"));
    // With the file gone, a text that got as far as the download check would throw instead of
    // coming back.
    remove_model(missing.spec);
    EXPECT_EQ(missing.enhance("  "), "  ");
    EXPECT_TRUE(script->calls.empty());
}

TEST_F(ScriptedPass, RepliesAreGuarded)
{
    // "believe" for "think" changes a word, so the input comes back unchanged. Quotes and chatter
    // around a faithful sentence are cut away and the sentence is kept. A blank reply also gives
    // the input.
    const std::pair<QString, QString> cases[] = {
        {"So, I believe this works.", SO},
        {"\"So I think this works.\"", "So I think this works."},
        {"Here is the corrected text: So I think this works. Let me know!", "So I think this works."},
        {"   ", SO},
    };
    LocalEnhancer enhancer(spec().key);
    for (const auto& [reply, result] : cases) {
        script->reply = reply;
        EXPECT_EQ(enhancer.enhance(SO), result) << reply.toStdString();
    }
}

TEST_F(ScriptedPass, CompletionFailureCarriesItsOwnMessage)
{
    script->failure = "decode failed: out of memory";
    LocalEnhancer enhancer(spec().key);
    // The script throws a plain runtime_error. The pass must keep its text but change its type to
    // EnhancerError, which the next check tests with a second run.
    EXPECT_EQ(what_of([&] { enhancer.enhance(SO); }), "decode failed: out of memory");
    EXPECT_TRUE(is_enhancer_error([&] { enhancer.enhance(SO); }));
    // The lock was released on the way out.
    ASSERT_TRUE(_model_lock().try_lock());
    // try_lock() took the mutex, and leaving it locked would block the next test's SetUp.
    _model_lock().unlock();
}

TEST_F(ScriptedPass, EnhanceWithConfigFollowsTheSettings)
{
    QTemporaryDir dir;
    Config config(dir.filePath("config.json"));
    script->reply = "So I think this works.";
    config.set("ai_format", false);
    EXPECT_EQ(enhance_with_config(SO, config), SO);
    EXPECT_TRUE(script->calls.empty());

    config.set("ai_format", true);
    config.set("ai_model", "gemma-2-2b");
    config.set("ai_instructions", " use British spelling ");
    EXPECT_EQ(enhance_with_config(SO, config), "So I think this works.");
    ASSERT_EQ(script->calls.size(), 1u);
    EXPECT_EQ(script->calls[0].system, SYSTEM_PROMPT + " use British spelling");
    EXPECT_EQ(enhance_with_config("", config), "");
    // Still one call: the empty text did not reach the model.
    EXPECT_EQ(script->calls.size(), 1u);

    // An unknown key means the default model, which is not downloaded here.
    remove_model(resolve());
    config.set("ai_model", "no-such-model");
    // The message names the default model's label, not the unknown key, which shows the fallback.
    EXPECT_EQ(what_of([&] { enhance_with_config(SO, config); }),
              "'Qwen2.5 0.5B — fastest (~0.4 GB)' isn't downloaded yet — fetching it in the background.");
    EXPECT_TRUE(is_enhancer_error([&] { enhance_with_config(SO, config); }));
}

TEST_F(ScriptedPass, AGgufGoneBeforeTheLoadIsNotAnEnhancerError)
{
    ASSERT_TRUE(is_cached(spec()));
    // The slot still holds a model for this very path, yet the load is expected to fail once the
    // file is gone.
    remove_model(spec());
    std::lock_guard lock(_model_lock());
    bool other_failure = false;
    try {
        // The empty EnhancerError clause stands first so that this type leaves the flag false,
        // even if it is also a runtime_error.
        _load(spec());
    } catch (const EnhancerError&) {
    } catch (const std::runtime_error&) {
        other_failure = true;
    }
    EXPECT_TRUE(other_failure);
}

}  // namespace
