// Crafted and damaged model headers: the voice-activity file and the Whisper file are refused with
// a message before the engine reads them, and the engine itself (patched at build time) refuses a
// tensor with more dimensions than its arrays hold, without overrunning its stack.
#include "speech_test_support.h"
#include "transcriber.h"
#include "vad_file.h"
#include "whisper_file.h"

#include <QTemporaryDir>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <whisper.h>

using namespace talvoro;
using talvoro::test::what;

namespace {

// The test voice-activity file's first tensor record: dimension count, name length, type, shape.
constexpr int VAD_LAYERS_AT = 4 + 4 + 10 + 5 * 4;
constexpr int VAD_TENSOR_AT = VAD_LAYERS_AT + 4 + 12 * 4 + 4 * 4;

QByteArray set_int(QByteArray b, int offset, qint32 v)
{
    std::memcpy(b.data() + offset, &v, 4);
    return b;
}

// A tensor record whose dimension count is `n_dims`, followed by that many dimensions of 1 and
// a name: what an engine that trusts the count reads into its four-entry array.
QByteArray tensor_record(qint32 n_dims)
{
    QByteArray r;
    for (qint32 v : {n_dims, qint32(8), qint32(0)})
        r.append(reinterpret_cast<const char*>(&v), 4);
    for (int i = 0; i < std::max(n_dims, 0); ++i) {
        const qint32 one = 1;
        r.append(reinterpret_cast<const char*>(&one), 4);
    }
    return r + QByteArray("tensor.x");
}

class ModelHeaders : public ::testing::Test {
protected:
    void SetUp() override
    {
        vad = test::test_model_bytes("for-tests-silero-v6.2.0-ggml.bin");
        whisper = test::test_model_bytes("for-tests-ggml-tiny.en.bin");
        if (vad.isEmpty() || whisper.isEmpty())
            GTEST_SKIP() << test::NO_TEST_MODELS;
        quiet_engine_logs();
    }
    QString file(const QByteArray& bytes)
    {
        const QString path = dir.filePath(QStringLiteral("model-%1.bin").arg(++count));
        test::write_file(path, bytes);
        return path;
    }
    QTemporaryDir dir;
    QByteArray vad, whisper;
    int count = 0;
};

struct VadDamage {
    const char* name;
    std::function<QByteArray(QByteArray)> apply;
    const char* message;
};

class VadHeaderTest : public ModelHeaders, public ::testing::WithParamInterface<VadDamage> {};

TEST_P(VadHeaderTest, IsRefusedBeforeTheFilterRuns)
{
    const QString path = file(GetParam().apply(vad));
    const QString msg = what([&] { check_vad_file(path); });
    EXPECT_TRUE(msg.contains(GetParam().message)) << msg.toStdString();
    EXPECT_TRUE(msg.contains(path)) << "the message names the file";
    // The dictation's filter refuses the file with the same message.
    EXPECT_EQ(what([&] { _speech_stretches(AudioBuffer(SAMPLE_RATE, 0.0f), path, 1); }), msg);
}

INSTANTIATE_TEST_SUITE_P(
    Files, VadHeaderTest,
    ::testing::Values(
        VadDamage{"TensorWithSixtyFourDimensions", [](QByteArray b) { return set_int(b, VAD_TENSOR_AT, 64); },
                  "more dimensions"},
        VadDamage{"TensorWithNegativeDimensions", [](QByteArray b) { return set_int(b, VAD_TENSOR_AT, -1); },
                  "more dimensions"},
        VadDamage{"NegativeNameLength", [](QByteArray b) { return set_int(b, VAD_TENSOR_AT + 4, -5); },
                  "bad tensor header"},
        VadDamage{"UnknownTensorType", [](QByteArray b) { return set_int(b, VAD_TENSOR_AT + 8, 9999); },
                  "bad tensor header"},
        VadDamage{"TensorLargerThanTheFile", [](QByteArray b) { return set_int(b, VAD_TENSOR_AT + 12, 1 << 20); },
                  "truncated"},
        VadDamage{"ThousandEncoderLayers", [](QByteArray b) { return set_int(b, VAD_LAYERS_AT, 1000); },
                  "implausible encoder layers"},
        VadDamage{"ThreeEncoderLayers", [](QByteArray b) { return set_int(b, VAD_LAYERS_AT, 3); },
                  "implausible encoder layers"},
        VadDamage{"HugeModelTypeName", [](QByteArray b) { return set_int(b, 4, 1 << 30); }, "implausible model type"},
        VadDamage{"WeightsCutOff", [](QByteArray b) { return b.left(b.size() - 100); }, "truncated"},
        VadDamage{"TrailingBytes", [](QByteArray b) { return b + QByteArray(5, 'x'); }, "truncated"},
        VadDamage{"BadMagic", [](QByteArray b) { return set_int(b, 0, 0x12345678); }, "bad magic"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ModelHeaders, SoundFilesPass)
{
    EXPECT_EQ(what([&] { check_vad_file(file(vad)); }), "");
    EXPECT_EQ(what([&] { check_whisper_file(file(whisper)); }), "");
}

TEST_F(ModelHeaders, WhisperTensorWithTooManyDimensionsIsRefused)
{
    for (qint32 n_dims : {5, 100, -3}) {
        SCOPED_TRACE(n_dims);
        const QString msg = what([&] { check_whisper_file(file(whisper + tensor_record(n_dims))); });
        EXPECT_TRUE(msg.contains("more dimensions")) << msg.toStdString();
    }
}

// Without the checks above, the engine's own loaders meet the same files: their patch refuses
// them, where the unpatched loaders wrote the dimensions past their array on the stack.
TEST_F(ModelHeaders, TheEngineAloneRefusesTooManyDimensions)
{
    for (qint32 n_dims : {64, 1000}) {
        SCOPED_TRACE(n_dims);
        whisper_vad_context_params vp = whisper_vad_default_context_params();
        vp.use_gpu = false;
        const QString crafted_vad = file(set_int(vad, VAD_TENSOR_AT, n_dims).left(VAD_TENSOR_AT + 12) +
                                         tensor_record(n_dims).mid(12) + vad.mid(VAD_TENSOR_AT + 12));
        whisper_vad_context* v = whisper_vad_init_from_file_with_params(crafted_vad.toUtf8().constData(), vp);
        EXPECT_EQ(v, nullptr);
        if (v)
            whisper_vad_free(v);

        whisper_context_params cp = whisper_context_default_params();
        cp.use_gpu = false;
        const QString crafted = file(whisper + tensor_record(n_dims));
        whisper_context* w = whisper_init_from_file_with_params_no_state(crafted.toUtf8().constData(), cp);
        EXPECT_EQ(w, nullptr);
        if (w)
            whisper_free(w);
    }
}

}  // namespace
