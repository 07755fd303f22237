// llama.cpp really loading GGUF files: the runtime, the chat templates the models carry, files
// that are no usable model, and the pass over a real instruct model.
#include "enhancer_fixtures.h"

#include <QTemporaryDir>
#include <chrono>
#include <gtest/gtest.h>
#include <iostream>

using namespace talvoro;
using namespace talvoro::enhancer;
using namespace talvoro::test;

namespace {

// Loads GGUF files with llama.cpp and checks what the enhancer makes of them, from a rendered chat
// prompt up to a whole corrected sentence. The plain tests work mostly on vocabulary files, while
// the fixture puts the real model's file in place before each of its tests. A loaded model sits in
// one slot for the whole process, reported by loaded_model_path(), so it outlives a test. Tests
// that call _load or _load_path themselves therefore hold _model_lock() first. Where a GGUF is
// absent, the test skips.
const auto* const SETTINGS = testing::AddGlobalTestEnvironment(new talvoro::test::SettingsFolderForProcess);

// ---- llama.cpp on real GGUF files ---------------------------------------------------------

TEST(Runtime, BringsUpAndTheSelfTestSkipsAModelThatIsNotThere)
{
    EXPECT_NO_THROW(_bring_up_runtime());
    EXPECT_NO_THROW(_bring_up_runtime());  // once, then a cheap check
    // Removing the default model first makes nullopt the answer for a missing file, whatever was
    // in the folder before.
    remove_model(resolve());
    EXPECT_EQ(selftest_enhancement(), std::nullopt);
}

TEST(ChatTemplate, RenderedWithTheTemplateTheModelCarries)
{
    struct Case {
        const char* vocab;
        std::string prompt;
    };
    // The two models mark their turns differently, so one fixed format could match at most one
    // case. Both prompts end with an opened assistant turn, which leaves the model to write the
    // reply.
    const Case cases[] = {
        {"qwen2", "<|im_start|>system\nBe brief.<|im_end|>\n<|im_start|>user\nhello there<|im_end|>\n<|im_start|>assistant\n"},
        {"phi-3", "<|system|>\nBe brief.<|end|>\n<|user|>\nhello there<|end|>\n<|assistant|>\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.vocab);
        const QString path = vocab_model(c.vocab);
        // The skip returns from the whole test, so a missing qwen2 file also leaves phi-3
        // unchecked.
        if (path.isEmpty())
            GTEST_SKIP() << "vocabulary GGUFs are not in TALVORO_TEST_DATA/llama-models";
        const auto model = _load_vocab_only(path);
        EXPECT_EQ(_render_chat(model.get(), "Be brief.", "hello there"), c.prompt);
    }
}

TEST(ChatTemplate, AModelWithoutATemplateIsRefused)
{
    REQUIRE_VOCAB("llama-spm");
    const auto model = _load_vocab_only(vocab_model("llama-spm"));
    // what_of gives "<nothing thrown>" when the call returns, so a silently rendered prompt fails
    // here too.
    EXPECT_EQ(what_of([&] { _render_chat(model.get(), "s", "u"); }), "the model carries no chat template");
}

TEST(ChatTemplate, TheRealModelUsesItsOwnTemplate)
{
    REQUIRE_REAL_MODEL();
    const auto model = _load_vocab_only(real_model());
    EXPECT_EQ(_render_chat(model.get(), "S", "U"),
              "<|im_start|>system\nS<|im_end|>\n<|im_start|>user\nU<|im_end|>\n<|im_start|>assistant\n");
}

TEST(RealLoad, FilesThatAreNoUsableModelFailToLoad)
{
    REQUIRE_VOCAB("qwen2");
    QTemporaryDir dir;
    const QByteArray vocab = test::read_file(vocab_model("qwen2"));
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    // The files run from a whole GGUF that has a vocabulary but no weights, through two cuts of
    // it, to plain text and zero bytes.
    const Case cases[] = {
        {"vocabulary_only.gguf", vocab},
        {"truncated.gguf", vocab.left(vocab.size() / 3)},
        {"header_only.gguf", vocab.left(24)},
        {"not_gguf.gguf", QByteArray("this is a text file, not a model\n").repeated(100)},
        {"empty.gguf", QByteArray()},
    };
    std::lock_guard lock(_model_lock());
    const ModelRuntime rt = recording_runtime(std::make_shared<LoadJournal>());
    // The recording runtime opens no file, so this path need not exist. The address is kept to
    // show later that the slot still has this model.
    LanguageModel* held = &_load_path("/m/held-before-real.gguf", rt);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(c.name);
        test::write_file(path, c.bytes);
        std::string message;
        try {
            _load_path(path, llama_runtime());
            ADD_FAILURE() << "loaded";
        } catch (const EnhancerError& e) {
            message = e.what();
        }
        std::cout << "  " << c.name << ": " << message << "\n";
        // rfind from position 0 can match only at the start, so this is a prefix check. The size
        // check after it asks for a cause behind the prefix.
        EXPECT_EQ(message.rfind("Failed to load model: ", 0), 0u) << message;
        EXPECT_GT(message.size(), std::string("Failed to load model: ").size());
        // Each failed load must leave the slot as it was: asking for the held path again gives the
        // same object, without a new load through rt.
        EXPECT_EQ(&_load_path("/m/held-before-real.gguf", rt), held);
    }
}

// ---- the real instruct model --------------------------------------------------------------

class RealModel : public testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp keeps the test body from running, so the bodies can count on both paths
        // being set.
        REQUIRE_REAL_MODEL();
        a_path = place_model(resolve("qwen2.5-0.5b"), real_model());
        // The second key gets the same weights as the first. Switching between them therefore
        // tests the change of path, not a difference in replies.
        b_path = place_model(resolve("qwen2.5-1.5b"), real_model());
        // This file is for the failing load only. Without it the fixture still runs, and the one
        // test that needs it checks is_cached().
        if (!vocab_model("qwen2").isEmpty())
            place_model(resolve("llama-3.2-1b"), vocab_model("qwen2"));
    }
    QString a_path, b_path;
};

TEST_F(RealModel, TheSampleComesBackWithTheSameWords)
{
    LocalEnhancer enhancer;
    const auto t0 = std::chrono::steady_clock::now();
    const QString result = enhancer.enhance(SO);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    std::cout << "  enhance(\"" << SO.toStdString() << "\") = \"" << result.toStdString() << "\" in " << ms
              << " ms (load included)\n";
    EXPECT_EQ(words_of(result), words_of(SO));
    EXPECT_EQ(loaded_model_path(), a_path);
    EXPECT_EQ(LocalEnhancer().enhance(SO), result) << "greedy decoding gives the same result every time";
    EXPECT_EQ(selftest_enhancement(), result);
}

TEST_F(RealModel, GreedyRepliesAreCutByTheTokenLimit)
{
    // Held to the end of the test because llm refers to the model in the shared slot, which
    // another load could replace.
    std::lock_guard lock(_model_lock());
    LanguageModel& llm = _load(resolve());
    const QString prompt = "Count from one to forty in words, separated by commas.";
    // The long reply runs first, so anything it left in the context would show in the short ones
    // after it.
    const QString longer = llm.complete("You are a helpful assistant.", prompt, 120);
    const QString shorter = llm.complete("You are a helpful assistant.", prompt, 3);
    std::cout << "  3 tokens: \"" << shorter.toStdString() << "\"\n  120 tokens: \"" << longer.toStdString() << "\"\n";
    EXPECT_FALSE(shorter.isEmpty());
    EXPECT_LT(shorter.size(), longer.size());
    EXPECT_TRUE(longer.startsWith(shorter)) << "the same greedy reply, cut earlier";
    EXPECT_EQ(llm.complete("You are a helpful assistant.", prompt, 3), shorter);
}

TEST_F(RealModel, RepliesDoNotDependOnWhatRanBefore)
{
    // The context keeps the prompt's fixed prefix between completions; a reply must still be the
    // one a freshly loaded model gives.
    const QString x = "please send the report by monday", y = "the meeting moved to three";
    std::lock_guard lock(_model_lock());
    LanguageModel& llm = _load(resolve());
    const QString first_x = llm.complete(SYSTEM_PROMPT, x, 40);
    const QString after_x = llm.complete(SYSTEM_PROMPT, y, 40);
    // The two texts share only what stands before them in the prompt, so a count above zero means
    // that this beginning was kept.
    EXPECT_GT(llm.last_stats().reused_tokens, 0) << "the system prompt was read again";
    // The order is x, y, x: if tokens of y were left in the context, this reply could differ from
    // the first.
    const QString again_x = llm.complete(SYSTEM_PROMPT, x, 40);
    EXPECT_EQ(again_x, first_x);
    // Loaded straight from the runtime, past the shared slot, so this model has a context of its
    // own. Its first completion has nothing to reuse, which the last check confirms.
    auto fresh = llama_runtime().load(_gguf_path(resolve()), NO_GPU_LAYERS, 2);
    EXPECT_EQ(fresh->complete(SYSTEM_PROMPT, y, 40), after_x);
    EXPECT_EQ(fresh->last_stats().reused_tokens, 0);
}

TEST_F(RealModel, TextTooLongForTheContextFailsAsEnhancerError)
{
    // Long texts go to the model in pieces; one without a gap between words cannot be cut.
    const QString text = QStringLiteral("a1").repeated(2500);
    LocalEnhancer enhancer;
    std::string message;
    // Only EnhancerError is caught, so an exception of another type fails the test by leaving it.
    try {
        enhancer.enhance(text);
        ADD_FAILURE() << "no failure";
    } catch (const EnhancerError& e) {
        message = e.what();
    }
    EXPECT_NE(message.find("too long for the model's context of 2048 tokens"), std::string::npos) << message;
}

TEST_F(RealModel, LoadingAThenBThenAAndAFailedLoadKeepsTheHeldModel)
{
    LocalEnhancer a, b(QStringLiteral("qwen2.5-1.5b")), broken(QStringLiteral("llama-3.2-1b"));
    a.load();
    EXPECT_EQ(loaded_model_path(), a_path);
    // Capture covers only the switch from one model to the other. It redirects the process's
    // output streams themselves, so text printed by the library is caught as well.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    b.load();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "llama.cpp's diagnostics are silenced";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(loaded_model_path(), b_path);
    a.load();
    EXPECT_EQ(loaded_model_path(), a_path);

    if (!is_cached(broken.spec))
        GTEST_SKIP() << "no vocabulary GGUF for the failing load";
    std::string message;
    try {
        broken.load();
        ADD_FAILURE() << "a vocabulary-only GGUF loaded";
    } catch (const EnhancerError& e) {
        message = e.what();
    }
    EXPECT_EQ(message.rfind("Failed to load model: ", 0), 0u) << message;
    // The failed load came while the first model was held, and that model must still be in the
    // slot.
    EXPECT_EQ(loaded_model_path(), a_path);
    EXPECT_EQ(words_of(a.enhance(SO)), words_of(SO)) << "the held model still serves";
}

}  // namespace
