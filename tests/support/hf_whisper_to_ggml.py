#!/usr/bin/env python3
"""Turns a published Whisper model (model.safetensors, 32-bit) into a 16-bit ggml Whisper file.

    hf_whisper_to_ggml.py <model.safetensors> <header.bin> <out.bin>

<header.bin> is a ggml Whisper file of the same size without weights (make_test_models.sh):
its hyper-parameters, mel filters and vocabulary are copied as they are, and the weights of
model.safetensors are appended under the engine's tensor names. Matrices and convolutions are
stored as 16-bit floats (rounded to nearest), vectors, biases and the position tables keep their
32-bit values, as the engine expects of a 16-bit file. The output projection is the token
embedding (the two are tied), so it is not stored twice. Standard library only.
"""
import json
import struct
import sys

from safetensors_file import SafeTensors

F32, F16 = 0, 1
CHUNK = 1 << 20  # floats converted at a time


def to_f16(data):
    out = bytearray()
    for i in range(0, len(data), 4 * CHUNK):
        piece = data[i:i + 4 * CHUNK]
        n = len(piece) // 4
        out += struct.pack(f"<{n}e", *struct.unpack(f"<{n}f", piece))
    return bytes(out)


class Writer:
    def __init__(self, out, model):
        self.out = out
        self.model = model
        self.count = 0

    def tensor(self, name, src, ttype, dims=None):
        """`dims` in row-major order (outermost first); ggml lists them innermost first."""
        dtype, shape, data = self.model.tensor(src)
        if dtype != "F32":
            raise ValueError(f"{src}: expected 32-bit floats, found {dtype}")
        payload = to_f16(data) if ttype == F16 else data
        ne = list(reversed(dims or shape))
        key = name.encode()
        self.out.write(struct.pack(f"<iii{len(ne)}i", len(ne), len(key), ttype, *ne))
        self.out.write(key)
        self.out.write(payload)
        self.count += 1


def write_attention(w, src, dst, ln):
    w.tensor(f"{dst}_ln.weight", f"{ln}.weight", F32)
    w.tensor(f"{dst}_ln.bias", f"{ln}.bias", F32)
    w.tensor(f"{dst}.query.weight", f"{src}.q_proj.weight", F16)
    w.tensor(f"{dst}.query.bias", f"{src}.q_proj.bias", F32)
    w.tensor(f"{dst}.key.weight", f"{src}.k_proj.weight", F16)  # the key has no bias
    w.tensor(f"{dst}.value.weight", f"{src}.v_proj.weight", F16)
    w.tensor(f"{dst}.value.bias", f"{src}.v_proj.bias", F32)
    w.tensor(f"{dst}.out.weight", f"{src}.out_proj.weight", F16)
    w.tensor(f"{dst}.out.bias", f"{src}.out_proj.bias", F32)


def write_mlp(w, src, dst):
    w.tensor(f"{dst}.mlp_ln.weight", f"{src}.final_layer_norm.weight", F32)
    w.tensor(f"{dst}.mlp_ln.bias", f"{src}.final_layer_norm.bias", F32)
    for i, j in ((1, 0), (2, 2)):
        w.tensor(f"{dst}.mlp.{j}.weight", f"{src}.fc{i}.weight", F16)
        w.tensor(f"{dst}.mlp.{j}.bias", f"{src}.fc{i}.bias", F32)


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
    m = SafeTensors(src)
    with open(header_path, "rb") as f:
        header, hp = header_of(f.read())
    if hp["ftype"] != F16:
        raise ValueError("the header file must describe a 16-bit model")
    embeddings = m.shape("model.decoder.embed_tokens.weight")
    if embeddings != (hp["n_vocab"], hp["n_text_state"]):
        raise ValueError(f"the model's embeddings {embeddings} do not fit the header {hp}")
    enc, dec = "model.encoder", "model.decoder"
    with open(dst, "wb") as out:
        out.write(header)
        w = Writer(out, m)
        w.tensor("encoder.positional_embedding", f"{enc}.embed_positions.weight", F32)
        for conv in ("conv1", "conv2"):
            w.tensor(f"encoder.{conv}.weight", f"{enc}.{conv}.weight", F16)
            w.tensor(f"encoder.{conv}.bias", f"{enc}.{conv}.bias", F32, (hp["n_audio_state"], 1))
        w.tensor("encoder.ln_post.weight", f"{enc}.layer_norm.weight", F32)
        w.tensor("encoder.ln_post.bias", f"{enc}.layer_norm.bias", F32)
        for i in range(hp["n_audio_layer"]):
            layer = f"{enc}.layers.{i}"
            write_attention(w, f"{layer}.self_attn", f"encoder.blocks.{i}.attn", f"{layer}.self_attn_layer_norm")
            write_mlp(w, layer, f"encoder.blocks.{i}")
        w.tensor("decoder.positional_embedding", f"{dec}.embed_positions.weight", F32)
        w.tensor("decoder.token_embedding.weight", f"{dec}.embed_tokens.weight", F16)
        w.tensor("decoder.ln.weight", f"{dec}.layer_norm.weight", F32)
        w.tensor("decoder.ln.bias", f"{dec}.layer_norm.bias", F32)
        for i in range(hp["n_text_layer"]):
            layer = f"{dec}.layers.{i}"
            write_attention(w, f"{layer}.self_attn", f"decoder.blocks.{i}.attn", f"{layer}.self_attn_layer_norm")
            write_attention(w, f"{layer}.encoder_attn", f"decoder.blocks.{i}.cross_attn",
                            f"{layer}.encoder_attn_layer_norm")
            write_mlp(w, layer, f"decoder.blocks.{i}")
    print(f"wrote {w.count} tensors to {dst}", file=sys.stderr)


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    try:
        main(*sys.argv[1:])
    except (OSError, ValueError, KeyError, OverflowError, struct.error, json.JSONDecodeError) as e:
        sys.exit(f"hf_whisper_to_ggml: {e}")
