#!/usr/bin/env python3
"""Turns a CTranslate2 Whisper model (model.bin, 16-bit) into a ggml Whisper file for whisper.cpp.

    ct2_whisper_to_ggml.py <model.bin> <header.bin> <out.bin>

<header.bin> is a ggml Whisper file of the same size without weights (make_test_models.sh):
its hyper-parameters, mel filters and vocabulary are copied as they are, and the weights of
model.bin are appended under the engine's tensor names. Standard library only.

CTranslate2 fuses the attention projections: self-attention holds query, key and value in one
matrix, cross-attention key and value in one; the key has no bias in Whisper (the fused bias is
zero there and is dropped). Vectors, biases and position tables are stored as 32-bit floats,
matrices and convolutions keep their 16-bit values, as the engine expects for a 16-bit file.
"""
import struct
import sys

F32, F16 = 0, 1
CT2_FLOAT16 = 4


class Ct2Model:
    def __init__(self, data):
        self._b = data
        self._pos = 0
        version = self._u32()
        if version < 5:
            raise ValueError(f"unsupported model.bin version {version}")
        spec = self._str()
        self._u32()  # spec revision
        if spec != "WhisperSpec":
            raise ValueError(f"not a Whisper model: {spec}")
        self.vars = {}
        for _ in range(self._u32()):
            name = self._str()
            rank = self._b[self._pos]
            self._pos += 1
            dims = struct.unpack_from(f"<{rank}I", self._b, self._pos)
            self._pos += 4 * rank
            dtype = self._b[self._pos]
            self._pos += 1
            nbytes = self._u32()
            self.vars[name] = (dims, dtype, self._b[self._pos:self._pos + nbytes])
            self._pos += nbytes
        for _ in range(self._u32()):
            alias, target = self._str(), self._str()
            self.vars[alias] = self.vars[target]

    def _u32(self):
        (v,) = struct.unpack_from("<I", self._b, self._pos)
        self._pos += 4
        return v

    def _str(self):
        (n,) = struct.unpack_from("<H", self._b, self._pos)
        s = self._b[self._pos + 2:self._pos + 2 + n - 1].decode()
        self._pos += 2 + n
        return s

    def f16(self, name):
        dims, dtype, data = self.vars[name]
        if dtype != CT2_FLOAT16:
            raise ValueError(f"{name}: expected 16-bit floats, found type {dtype}")
        return dims, data


def rows(dims, data, begin, end):
    """Rows [begin, end) of a row-major 16-bit matrix or vector."""
    width = 1
    for d in dims[1:]:
        width *= d
    return (end - begin,) + tuple(dims[1:]), data[begin * width * 2:end * width * 2]


def to_f32(data):
    n = len(data) // 2
    return struct.pack(f"<{n}f", *struct.unpack(f"<{n}e", data))


class Writer:
    def __init__(self, out):
        self.out = out
        self.count = 0

    def tensor(self, name, dims, data, ttype):
        """`dims` in row-major order (outermost first); ggml lists them innermost first."""
        payload = to_f32(data) if ttype == F32 else data
        ne = list(reversed(dims))
        key = name.encode()
        self.out.write(struct.pack(f"<iii{len(ne)}i", len(ne), len(key), ttype, *ne))
        self.out.write(key)
        self.out.write(payload)
        self.count += 1


def write_attention(w, m, src, dst, fused_qkv, state):
    w.tensor(f"{dst}_ln.weight", *m.f16(f"{src}/layer_norm/gamma"), F32)
    w.tensor(f"{dst}_ln.bias", *m.f16(f"{src}/layer_norm/beta"), F32)
    if fused_qkv:
        qkv_w, qkv_b = m.f16(f"{src}/linear_0/weight"), m.f16(f"{src}/linear_0/bias")
        out = f"{src}/linear_1"
    else:
        q_w, q_b = m.f16(f"{src}/linear_0/weight"), m.f16(f"{src}/linear_0/bias")
        kv_w, kv_b = m.f16(f"{src}/linear_1/weight"), m.f16(f"{src}/linear_1/bias")
        out = f"{src}/linear_2"
    if fused_qkv:
        w.tensor(f"{dst}.query.weight", *rows(*qkv_w, 0, state), F16)
        w.tensor(f"{dst}.query.bias", *rows(*qkv_b, 0, state), F32)
        w.tensor(f"{dst}.key.weight", *rows(*qkv_w, state, 2 * state), F16)
        w.tensor(f"{dst}.value.weight", *rows(*qkv_w, 2 * state, 3 * state), F16)
        w.tensor(f"{dst}.value.bias", *rows(*qkv_b, 2 * state, 3 * state), F32)
    else:
        w.tensor(f"{dst}.query.weight", *q_w, F16)
        w.tensor(f"{dst}.query.bias", *q_b, F32)
        w.tensor(f"{dst}.key.weight", *rows(*kv_w, 0, state), F16)
        w.tensor(f"{dst}.value.weight", *rows(*kv_w, state, 2 * state), F16)
        w.tensor(f"{dst}.value.bias", *rows(*kv_b, state, 2 * state), F32)
    w.tensor(f"{dst}.out.weight", *m.f16(f"{out}/weight"), F16)
    w.tensor(f"{dst}.out.bias", *m.f16(f"{out}/bias"), F32)


def write_mlp(w, m, src, dst):
    w.tensor(f"{dst}.mlp_ln.weight", *m.f16(f"{src}/layer_norm/gamma"), F32)
    w.tensor(f"{dst}.mlp_ln.bias", *m.f16(f"{src}/layer_norm/beta"), F32)
    for i, j in ((0, 0), (1, 2)):
        w.tensor(f"{dst}.mlp.{j}.weight", *m.f16(f"{src}/linear_{i}/weight"), F16)
        w.tensor(f"{dst}.mlp.{j}.bias", *m.f16(f"{src}/linear_{i}/bias"), F32)


def header_of(data):
    """The ggml file up to its first tensor, and its hyper-parameters."""
    magic, *hp = struct.unpack_from("<I11i", data, 0)
    if magic != 0x67676D6C:
        raise ValueError("the header file is not a ggml Whisper file")
    pos = 48
    n_mel, n_fft = struct.unpack_from("<ii", data, pos)
    pos += 8 + 4 * n_mel * n_fft
    (n_tokens,) = struct.unpack_from("<i", data, pos)
    pos += 4
    for _ in range(n_tokens):
        (n,) = struct.unpack_from("<I", data, pos)
        pos += 4 + n
    if pos != len(data):
        raise ValueError("the header file already holds tensors")
    keys = ("n_vocab n_audio_ctx n_audio_state n_audio_head n_audio_layer n_text_ctx n_text_state "
            "n_text_head n_text_layer n_mels ftype").split()
    return data[:pos], dict(zip(keys, hp))


def main(src, header_path, dst):
    with open(src, "rb") as f:
        m = Ct2Model(f.read())
    with open(header_path, "rb") as f:
        header, hp = header_of(f.read())
    if hp["ftype"] != F16:
        raise ValueError("the header file must describe a 16-bit model")
    state = hp["n_audio_state"]
    vocab = m.vars["decoder/embeddings/weight"][0]
    if vocab != (hp["n_vocab"], state):
        raise ValueError(f"the model's embeddings {vocab} do not fit the header {hp}")
    with open(dst, "wb") as out:
        out.write(header)
        w = Writer(out)
        w.tensor("encoder.positional_embedding", *m.f16("encoder/position_encodings/encodings"), F32)
        for conv in ("conv1", "conv2"):
            w.tensor(f"encoder.{conv}.weight", *m.f16(f"encoder/{conv}/weight"), F16)
            dims, data = m.f16(f"encoder/{conv}/bias")
            w.tensor(f"encoder.{conv}.bias", (dims[0], 1), data, F32)
        w.tensor("encoder.ln_post.weight", *m.f16("encoder/layer_norm/gamma"), F32)
        w.tensor("encoder.ln_post.bias", *m.f16("encoder/layer_norm/beta"), F32)
        for i in range(hp["n_audio_layer"]):
            write_attention(w, m, f"encoder/layer_{i}/self_attention", f"encoder.blocks.{i}.attn", True, state)
            write_mlp(w, m, f"encoder/layer_{i}/ffn", f"encoder.blocks.{i}")
        w.tensor("decoder.positional_embedding", *m.f16("decoder/position_encodings/encodings"), F32)
        w.tensor("decoder.token_embedding.weight", *m.f16("decoder/embeddings/weight"), F16)
        w.tensor("decoder.ln.weight", *m.f16("decoder/layer_norm/gamma"), F32)
        w.tensor("decoder.ln.bias", *m.f16("decoder/layer_norm/beta"), F32)
        for i in range(hp["n_text_layer"]):
            write_attention(w, m, f"decoder/layer_{i}/self_attention", f"decoder.blocks.{i}.attn", True, state)
            write_attention(w, m, f"decoder/layer_{i}/attention", f"decoder.blocks.{i}.cross_attn", False, state)
            write_mlp(w, m, f"decoder/layer_{i}/ffn", f"decoder.blocks.{i}")
    print(f"wrote {w.count} tensors to {dst}", file=sys.stderr)


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    try:
        main(*sys.argv[1:])
    except (OSError, ValueError, KeyError, struct.error) as e:
        sys.exit(f"ct2_whisper_to_ggml: {e}")
