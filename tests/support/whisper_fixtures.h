#pragma once
// Whisper model files in ggml form, made from the header, mel filters and vocabulary of a test
// model (support/make_test_models.sh), for tests and benchmarks that need more than those files
// give:
//
// - write_parrot_model: a model that says one fixed sentence whenever it hears speech, for tests
//   that need text to come out of the recognizer (the test models say nothing). It has the
//   smallest shapes the engine accepts (one layer each side, 32 channels) and zero weights except
//   a chain in the decoder: each token of the sentence has its own channel in the token
//   embedding, and the decoder's feed-forward layer moves the signal of a token's channel into
//   the next token's channel, so the output layer always predicts the next token of the chain:
//     <|startoftranscript|> <|0.00|> sentence tokens... <|30.00|> <|endoftext|>
//   The encoder's output is zero, so what is heard does not matter; whether speech is heard
//   does: with the voice-activity filter on, a recording without speech never reaches the model.
//
// - write_resident_model: the base file's own shapes with every tensor present and zero, in the
//   precision the program loads on the CPU (5-bit for English-only sizes), so that the weights
//   are read into memory like real ones: memory figures then count them. The test models have
//   no tensors at all, so the engine allocates the weights but never touches them.
#include <QByteArray>
#include <QFile>
#include <QString>
#include <QtEndian>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace talvoro::test {

namespace whisper_fixture_detail {

// ggml's type numbers and block sizes for the types written here.
enum Type : std::int32_t { F32 = 0, F16 = 1, Q5_1 = 7 };
inline std::size_t bytes_for(Type type, std::size_t elements)
{
    switch (type) {
    case F32: return elements * 4;
    case F16: return elements * 2;
    case Q5_1: return elements / 32 * 24;
    }
    return 0;
}

struct Reader {
    QByteArray b;
    qsizetype at = 0;
    std::int32_t i32()
    {
        if (at + 4 > b.size())
            throw std::runtime_error("the base model file is truncated");
        const auto v = qFromLittleEndian<qint32>(b.constData() + at);
        at += 4;
        return v;
    }
    QByteArray bytes(qsizetype n)
    {
        if (n < 0 || at + n > b.size())
            throw std::runtime_error("the base model file is truncated");
        const QByteArray out = b.mid(at, n);
        at += n;
        return out;
    }
};

inline void put_i32(QByteArray& out, std::int32_t v)
{
    char c[4];
    qToLittleEndian<qint32>(v, c);
    out.append(c, 4);
}

// What a base file gives: its hyper-parameters, mel filters and vocabulary.
struct Base {
    std::int32_t hp[11] = {};  // n_vocab, audio ctx/state/head/layer, text ctx/state/head/layer, mels, ftype
    std::int32_t filter_mels = 0, filter_fft = 0;
    QByteArray filters;
    std::vector<QByteArray> vocab;
};

inline Base read_base(const QString& path)
{
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + path.toStdString());
    Reader r{in.readAll()};
    if (static_cast<std::uint32_t>(r.i32()) != 0x67676d6c)
        throw std::runtime_error(path.toStdString() + " is not a ggml Whisper model");
    Base b;
    for (auto& v : b.hp)
        v = r.i32();
    b.filter_mels = r.i32();
    b.filter_fft = r.i32();
    b.filters = r.bytes(qsizetype(b.filter_mels) * b.filter_fft * 4);
    const int n = r.i32();
    for (int i = 0; i < n; ++i)
        b.vocab.push_back(r.bytes(r.i32()));
    return b;
}

inline QByteArray header(const Base& base, const std::vector<std::int32_t>& hp)
{
    QByteArray out;
    put_i32(out, 0x67676d6c);
    for (std::int32_t v : hp)
        put_i32(out, v);
    put_i32(out, base.filter_mels);
    put_i32(out, base.filter_fft);
    out.append(base.filters);
    put_i32(out, static_cast<std::int32_t>(base.vocab.size()));
    for (const QByteArray& t : base.vocab) {
        put_i32(out, static_cast<std::int32_t>(t.size()));
        out.append(t);
    }
    return out;
}

// Every tensor the engine expects for the shapes, in a fixed order. `data` gives a tensor's
// values by name (row-major, the first dimension fastest) or nothing for all zero; `weight_type`
// is the type of the large matrices, `conv_type` that of the convolutions.
struct Shapes {
    int vocab, audio_ctx, state, audio_layers, text_ctx, text_layers, mels;
};
using Values = std::function<std::vector<float>(const std::string& name)>;

inline void put_tensors(QByteArray& out, const Shapes& s, Type weight_type, Type conv_type, const Values& data)
{
    const int D = s.state, F = 4 * s.state;
    auto put = [&](const std::string& name, std::vector<int> ne, Type type) {
        std::size_t elements = 1;
        for (int n : ne)
            elements *= static_cast<std::size_t>(n);
        const std::vector<float> values = data ? data(name) : std::vector<float>();
        if (!values.empty() && (type != F32 || values.size() != elements))
            throw std::runtime_error("values for " + name + " do not fit");
        put_i32(out, static_cast<std::int32_t>(ne.size()));
        put_i32(out, static_cast<std::int32_t>(name.size()));
        put_i32(out, type);
        for (int n : ne)
            put_i32(out, n);
        out.append(name.data(), static_cast<qsizetype>(name.size()));
        const qsizetype at = out.size();
        out.resize(at + static_cast<qsizetype>(bytes_for(type, elements)), '\0');
        for (std::size_t i = 0; i < values.size(); ++i)
            qToLittleEndian<float>(values[i], out.data() + at + static_cast<qsizetype>(4 * i));
    };
    auto block = [&](const std::string& p, bool decoder) {
        put(p + "mlp_ln.weight", {D}, F32);
        put(p + "mlp_ln.bias", {D}, F32);
        put(p + "mlp.0.weight", {D, F}, weight_type);
        put(p + "mlp.0.bias", {F}, F32);
        put(p + "mlp.2.weight", {F, D}, weight_type);
        put(p + "mlp.2.bias", {D}, F32);
        for (const std::string& attn : decoder ? std::vector<std::string>{"attn", "cross_attn"} : std::vector<std::string>{"attn"}) {
            put(p + attn + "_ln.weight", {D}, F32);
            put(p + attn + "_ln.bias", {D}, F32);
            put(p + attn + ".query.weight", {D, D}, weight_type);
            put(p + attn + ".query.bias", {D}, F32);
            put(p + attn + ".key.weight", {D, D}, weight_type);
            put(p + attn + ".value.weight", {D, D}, weight_type);
            put(p + attn + ".value.bias", {D}, F32);
            put(p + attn + ".out.weight", {D, D}, weight_type);
            put(p + attn + ".out.bias", {D}, F32);
        }
    };
    put("encoder.positional_embedding", {D, s.audio_ctx}, F32);
    put("encoder.conv1.weight", {3, s.mels, D}, conv_type);
    put("encoder.conv1.bias", {1, D}, F32);
    put("encoder.conv2.weight", {3, D, D}, conv_type);
    put("encoder.conv2.bias", {1, D}, F32);
    put("encoder.ln_post.weight", {D}, F32);
    put("encoder.ln_post.bias", {D}, F32);
    for (int i = 0; i < s.audio_layers; ++i)
        block("encoder.blocks." + std::to_string(i) + ".", false);
    put("decoder.positional_embedding", {D, s.text_ctx}, F32);
    put("decoder.token_embedding.weight", {D, s.vocab}, weight_type);
    put("decoder.ln.weight", {D}, F32);
    put("decoder.ln.bias", {D}, F32);
    for (int i = 0; i < s.text_layers; ++i)
        block("decoder.blocks." + std::to_string(i) + ".", true);
}

inline void write_out(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write " + path.toStdString());
}

inline float gelu(float x) { return 0.5f * x * (1.0f + std::erf(x / std::sqrt(2.0f))); }

}  // namespace whisper_fixture_detail

// Writes the parrot to `path`. `base` must be an English-only model file. The sentence is split
// into vocabulary tokens by longest match and must not use a token twice. Throws
// std::runtime_error.
inline void write_parrot_model(const QString& base_path, const QString& path, const QString& sentence)
{
    using namespace whisper_fixture_detail;
    constexpr int D = 32;        // channels: room for a sentence of up to 28 tokens
    constexpr float SCALE = 8;   // of a chain token's embedding: its logit ends near 45
    constexpr float GATE = -3;   // bias of the feed-forward units: only the active channel passes
    const Base base = read_base(base_path);
    const int n_vocab = base.hp[0];
    if (n_vocab != 51864 || static_cast<int>(base.vocab.size()) < 50257)
        throw std::runtime_error("the base model must be an English-only model (51864 tokens)");

    // The English-only vocabulary's special tokens.
    const int eot = 50256, sot = 50257, beg = 50363;
    std::map<QByteArray, int> text_ids;
    qsizetype longest = 0;
    for (int i = 0; i < eot; ++i) {
        text_ids.emplace(base.vocab[static_cast<std::size_t>(i)], i);
        longest = std::max(longest, base.vocab[static_cast<std::size_t>(i)].size());
    }
    std::vector<int> chain{sot, beg};
    const QByteArray utf8 = sentence.toUtf8();
    for (qsizetype at = 0; at < utf8.size();) {
        int id = -1;
        qsizetype len = std::min(longest, utf8.size() - at);
        for (; len > 0; --len) {
            const auto it = text_ids.find(utf8.mid(at, len));
            if (it != text_ids.end()) {
                id = it->second;
                break;
            }
        }
        if (id < 0)
            throw std::runtime_error("the sentence cannot be spelled with the vocabulary");
        chain.push_back(id);
        at += len;
    }
    chain.push_back(beg + 1500);  // <|30.00|>: the segment closes with the window
    chain.push_back(eot);
    if (static_cast<int>(chain.size()) > D || std::set<int>(chain.begin(), chain.end()).size() != chain.size())
        throw std::runtime_error("the sentence is too long or uses a token twice");

    const auto d = static_cast<std::size_t>(D), f = 4 * d;
    // Token k of the chain lives in channel k. After the layer norm the active channel reads
    // sqrt(D - 1) and every other one -1/sqrt(D - 1); feed-forward unit k passes channel k only
    // and moves it on to channel k + 1.
    const float passed = gelu(std::sqrt(float(D - 1)) + GATE);
    std::vector<float> embedding(static_cast<std::size_t>(n_vocab) * d, 0.0f);
    std::vector<float> w0(f * d, 0.0f), b0(f, 0.0f), w2(d * f, 0.0f);
    for (std::size_t k = 0; k < chain.size(); ++k)
        embedding[static_cast<std::size_t>(chain[k]) * d + k] = SCALE;
    for (std::size_t k = 0; k + 1 < chain.size(); ++k) {
        w0[k * d + k] = 1;  // [unit][channel]
        b0[k] = GATE;
        w2[(k + 1) * f + k] = SCALE / passed;  // [channel][unit]
        w2[k * f + k] = -SCALE / passed;
    }
    const Values values = [&](const std::string& name) -> std::vector<float> {
        if (name == "decoder.token_embedding.weight")
            return embedding;
        if (name == "decoder.blocks.0.mlp.0.weight")
            return w0;
        if (name == "decoder.blocks.0.mlp.0.bias")
            return b0;
        if (name == "decoder.blocks.0.mlp.2.weight")
            return w2;
        if (name.size() > 9 && name.compare(name.size() - 9, 9, "ln.weight") == 0)
            return std::vector<float>(d, 1.0f);  // layer norms pass their input on
        if (name == "encoder.ln_post.weight")
            return std::vector<float>(d, 1.0f);
        return {};
    };
    const int audio_ctx = 1500, text_ctx = 448;
    QByteArray out = header(base, {n_vocab, audio_ctx, D, 1, 1, text_ctx, D, 1, 1, base.hp[9], 0});
    put_tensors(out, {n_vocab, audio_ctx, D, 1, text_ctx, 1, base.hp[9]}, F32, F32, values);
    write_out(path, out);
}

// Writes the base file's model with every tensor present and zero, 5-bit quantised (as the hub
// publishes the English-only sizes) or in 16-bit floats (the file the program fetches for them).
inline void write_resident_model(const QString& base_path, const QString& path, bool quantised = true)
{
    using namespace whisper_fixture_detail;
    const Base base = read_base(base_path);
    const auto* hp = base.hp;
    if (hp[2] != hp[6] || hp[2] % 32 != 0)
        throw std::runtime_error("the base model has unusual shapes");
    // The file's precision: ggml's "mostly Q5_1" (9) with the quantisation version 2, or F16 (1).
    const std::int32_t ftype = quantised ? 9 + 2 * 1000 : 1;
    QByteArray out = header(base, {hp[0], hp[1], hp[2], hp[3], hp[4], hp[5], hp[6], hp[7], hp[8], hp[9], ftype});
    put_tensors(out, {hp[0], hp[1], hp[2], hp[4], hp[5], hp[8], hp[9]}, quantised ? Q5_1 : F16, F16, {});
    write_out(path, out);
}

}  // namespace talvoro::test
