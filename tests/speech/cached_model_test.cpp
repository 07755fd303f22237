// A model that is complete in the cache loads from the cache without any network request: a hub
// that answers with an error, a captive portal's page, or nothing at all makes no difference,
// and no load waits for it. The hub is asked only for what is missing.
#include "model_files.h"
#include "silent_hub.h"
#include "speech_test_support.h"
#include "transcriber.h"

#include <gtest/gtest.h>

using namespace talvoro;
using talvoro::test::HubServer;
using talvoro::test::SilentHub;
using talvoro::test::PrivateHub;
using talvoro::test::ScopedEnv;

namespace {

const std::string MODEL_FILE = "ggml-tiny.en.bin";  // the file tiny.en downloads on the CPU (its 8-bit file is made from it)

class CachedModel : public ::testing::Test {
protected:
    void SetUp() override
    {
        const test::TestWhisperFiles files = test::serve_test_whisper(server, MODEL_FILE);
        model = files.model;
        vad = files.vad;
        if (model.isEmpty())
            GTEST_SKIP() << test::NO_TEST_MODELS;
    }
    // The first start: both files come from the hub.
    void fetch_once()
    {
        Transcriber configured(QStringLiteral("tiny.en"), QStringLiteral("cpu"), QStringLiteral("auto"));
        download(QStringLiteral("tiny.en"));
        ASSERT_TRUE(is_cached(QStringLiteral("tiny.en")));
    }

    HubServer server;
    PrivateHub hub{server.endpoint()};
    QByteArray model, vad;
};

struct Answer {
    const char* name;
    int status;
};

TEST_F(CachedModel, LoadsWithoutAskingAHubThatAnswersWithAnError)
{
    fetch_once();
    ASSERT_FALSE(HasFatalFailure());
    // 200: a captive portal's page instead of the hub's answer.
    for (const Answer& a : {Answer{"server error", 500}, Answer{"not found", 404}, Answer{"refused", 401},
                            Answer{"portal page", 200}}) {
        SCOPED_TRACE(a.name);
        server.set_fault(WHISPER_REPO, MODEL_FILE, {.status = a.status});
        server.set_fault(VAD_REPO, VAD_FILE, {.status = a.status});
        const auto before = server.seen().size();
        Transcriber t(QStringLiteral("tiny.en"), QStringLiteral("cpu"), QStringLiteral("auto"));
        ASSERT_NO_THROW(t.load());
        ASSERT_TRUE(t.is_loaded());
        ASSERT_TRUE(t.model()->vad_path.has_value());
        EXPECT_EQ(test::read_file(*t.model()->vad_path), vad);
        EXPECT_EQ(server.seen().size(), before) << "the hub was asked";
    }
}

TEST_F(CachedModel, LoadsWithoutConnectingToAHubThatNeverAnswers)
{
    fetch_once();
    ASSERT_FALSE(HasFatalFailure());
    SilentHub silent;
    ScopedEnv endpoint("HF_ENDPOINT", silent.endpoint());
    Transcriber t(QStringLiteral("tiny.en"), QStringLiteral("cpu"), QStringLiteral("auto"));
    EXPECT_NO_THROW(t.load());
    EXPECT_TRUE(t.is_loaded());
    EXPECT_FALSE(silent.anyone_connected());
    // The model preparation's own check is the disk's too.
    EXPECT_TRUE(is_cached(QStringLiteral("tiny.en")));
    EXPECT_NO_THROW(download(QStringLiteral("tiny.en")));
    EXPECT_FALSE(silent.anyone_connected());
}

TEST_F(CachedModel, OnlyTheMissingFileIsFetched)
{
    // The speech model is cached, the voice-activity model is not.
    Transcriber configured(QStringLiteral("tiny.en"), QStringLiteral("cpu"), QStringLiteral("auto"));
    fetch_model_file(QStringLiteral("tiny.en"), QStringLiteral("int8"));
    ASSERT_FALSE(is_cached(QStringLiteral("tiny.en")));
    server.set_fault(WHISPER_REPO, MODEL_FILE, {.status = 500});
    const int model_asks = server.count("HEAD", MODEL_FILE) + server.count("GET", MODEL_FILE);
    download(QStringLiteral("tiny.en"));
    EXPECT_TRUE(is_cached(QStringLiteral("tiny.en")));
    EXPECT_EQ(server.count("HEAD", MODEL_FILE) + server.count("GET", MODEL_FILE), model_asks);
    EXPECT_EQ(server.count("GET", VAD_FILE), 1);
}

}  // namespace
