#!/usr/bin/env python3
"""Turns a published Llama-architecture chat model (safetensors, byte-level BPE tokenizer) into GGUF.

    hf_llama_to_gguf.py <model-folder> <name> <pre-tokenizer> <out.gguf>

<model-folder> holds the model's config.json, tokenizer.json, tokenizer_config.json and
model.safetensors, as its authors publish them; <name> is the model's name (general.name);
<pre-tokenizer> is the engine's name for the tokenizer's splitting rules (llama.cpp's
tokenizer.ggml.pre, "smollm" for SmolLM2). Matrices keep their 16-bit type (bf16 or f16: no
rounding), norms are stored as 32-bit floats. The query and key
projections are reordered from the split-halves rotary layout of the published weights to the
interleaved one that the engine's Llama graph expects. A tied output projection is not stored
(the engine reads the token embedding for it). Standard library only.
"""
import json
import os
import struct
import sys

from safetensors_file import SafeTensors

GGUF_MAGIC, GGUF_VERSION, ALIGNMENT = b"GGUF", 3, 32
# GGUF value types
U32, I32, F32V, BOOL, STRING, ARRAY = 4, 5, 6, 7, 8, 9
# ggml tensor types, and the file type that names a mostly-bf16 or mostly-f16 file
GGML_F32, GGML_F16, GGML_BF16 = 0, 1, 30
TENSOR_TYPE = {"BF16": GGML_BF16, "F16": GGML_F16, "F32": GGML_F32}
FILE_TYPE = {GGML_BF16: 32, GGML_F16: 1, GGML_F32: 0}
# token types
NORMAL, CONTROL, USER_DEFINED = 1, 3, 4


def to_f32(dtype, data):
    if dtype == "F32":
        return data
    n = len(data) // 2
    if dtype == "F16":
        return struct.pack(f"<{n}f", *struct.unpack(f"<{n}e", data))
    # bf16 is the upper half of an f32
    out = bytearray(2 * len(data))
    out[2::4], out[3::4] = data[0::2], data[1::2]
    return bytes(out)


def rotary_interleaved(data, rows, n_head):
    """Reorders each head's rows from [first halves..., second halves...] to pairs (a0, b0, a1, b1...)."""
    row = len(data) // rows
    per_head, half = rows // n_head, rows // n_head // 2
    out = bytearray()
    for h in range(n_head):
        for j in range(half):
            for i in (0, 1):
                r = h * per_head + i * half + j
                out += data[r * row:(r + 1) * row]
    return bytes(out)


class GgufWriter:
    def __init__(self):
        self.kv = []
        self.tensors = []  # (name, ne, type, data)

    @staticmethod
    def _str(s):
        b = s.encode("utf-8")
        return struct.pack("<Q", len(b)) + b

    def add(self, key, vtype, value):
        enc = {U32: lambda v: struct.pack("<I", v), I32: lambda v: struct.pack("<i", v), F32V: lambda v: struct.pack("<f", v),
               BOOL: lambda v: struct.pack("<?", v), STRING: self._str}
        if vtype == ARRAY:
            etype, items = value
            body = struct.pack("<IQ", etype, len(items)) + b"".join(enc[etype](v) for v in items)
        else:
            body = enc[vtype](value)
        self.kv.append(self._str(key) + struct.pack("<I", vtype) + body)

    def tensor(self, name, shape, ttype, data):
        self.tensors.append((name, list(reversed(shape)), ttype, data))

    def write(self, path):
        infos, offset = [], 0
        for name, ne, ttype, data in self.tensors:
            infos.append(self._str(name) + struct.pack(f"<I{len(ne)}QIQ", len(ne), *ne, ttype, offset))
            offset += (len(data) + ALIGNMENT - 1) // ALIGNMENT * ALIGNMENT
        with open(path, "wb") as out:
            out.write(GGUF_MAGIC + struct.pack("<IQQ", GGUF_VERSION, len(self.tensors), len(self.kv)))
            for part in self.kv + infos:
                out.write(part)
            out.write(b"\0" * (-out.tell() % ALIGNMENT))
            for _, _, _, data in self.tensors:
                out.write(data)
                out.write(b"\0" * (-len(data) % ALIGNMENT))


def vocabulary(folder):
    with open(os.path.join(folder, "tokenizer.json"), encoding="utf-8") as f:
        tok = json.load(f)
    with open(os.path.join(folder, "tokenizer_config.json"), encoding="utf-8") as f:
        config = json.load(f)
    if tok["model"]["type"] != "BPE":
        raise ValueError(f"the tokenizer is {tok['model']['type']}, not byte-level BPE")
    by_id = {i: t for t, i in tok["model"]["vocab"].items()}
    types = {}
    for added in tok.get("added_tokens", []):
        by_id[added["id"]] = added["content"]
        types[added["id"]] = CONTROL if added["special"] else USER_DEFINED
    if sorted(by_id) != list(range(len(by_id))):
        raise ValueError("the tokenizer's ids are not 0..n-1")
    tokens = [by_id[i] for i in range(len(by_id))]
    merges = [m if isinstance(m, str) else " ".join(m) for m in tok["model"]["merges"]]
    ids = {t: i for i, t in enumerate(tokens)}
    special = {}
    for key, gguf_key in (("bos_token", "bos"), ("eos_token", "eos"), ("unk_token", "unknown"),
                          ("pad_token", "padding")):
        value = config.get(key)
        if isinstance(value, dict):
            value = value.get("content")
        if value is not None:
            special[gguf_key] = ids[value]
    return tokens, [types.get(i, NORMAL) for i in range(len(tokens))], merges, special, config


def main(folder, name, pre, out_path):
    with open(os.path.join(folder, "config.json"), encoding="utf-8") as f:
        cfg = json.load(f)
    if cfg.get("model_type") != "llama":
        raise ValueError(f"model type {cfg.get('model_type')!r}, not llama")
    m = SafeTensors(os.path.join(folder, "model.safetensors"))
    tokens, token_types, merges, special, tok_config = vocabulary(folder)
    n_head, n_kv = cfg["num_attention_heads"], cfg.get("num_key_value_heads", cfg["num_attention_heads"])
    width, layers = cfg["hidden_size"], cfg["num_hidden_layers"]
    if len(tokens) != cfg["vocab_size"]:
        raise ValueError(f"{len(tokens)} tokens for a vocabulary of {cfg['vocab_size']}")
    w = GgufWriter()

    def matrix(dst, src, heads=None):
        dtype, shape, data = m.tensor(src)
        if heads:
            data = rotary_interleaved(data, shape[0], heads)
        w.tensor(dst, shape, TENSOR_TYPE[dtype], data)

    def norm(dst, src):
        dtype, shape, data = m.tensor(src)
        w.tensor(dst, shape, GGML_F32, to_f32(dtype, data))

    matrix("token_embd.weight", "model.embed_tokens.weight")
    for i in range(layers):
        src, dst = f"model.layers.{i}", f"blk.{i}"
        norm(f"{dst}.attn_norm.weight", f"{src}.input_layernorm.weight")
        matrix(f"{dst}.attn_q.weight", f"{src}.self_attn.q_proj.weight", n_head)
        matrix(f"{dst}.attn_k.weight", f"{src}.self_attn.k_proj.weight", n_kv)
        matrix(f"{dst}.attn_v.weight", f"{src}.self_attn.v_proj.weight")
        matrix(f"{dst}.attn_output.weight", f"{src}.self_attn.o_proj.weight")
        norm(f"{dst}.ffn_norm.weight", f"{src}.post_attention_layernorm.weight")
        matrix(f"{dst}.ffn_gate.weight", f"{src}.mlp.gate_proj.weight")
        matrix(f"{dst}.ffn_up.weight", f"{src}.mlp.up_proj.weight")
        matrix(f"{dst}.ffn_down.weight", f"{src}.mlp.down_proj.weight")
    norm("output_norm.weight", "model.norm.weight")
    if not cfg.get("tie_word_embeddings", False):
        matrix("output.weight", "lm_head.weight")

    w.add("general.architecture", STRING, "llama")
    w.add("general.name", STRING, name)
    w.add("general.file_type", U32, FILE_TYPE[TENSOR_TYPE[m.meta["model.embed_tokens.weight"]["dtype"]]])
    w.add("llama.vocab_size", U32, len(tokens))
    w.add("llama.context_length", U32, cfg["max_position_embeddings"])
    w.add("llama.embedding_length", U32, width)
    w.add("llama.block_count", U32, layers)
    w.add("llama.feed_forward_length", U32, cfg["intermediate_size"])
    w.add("llama.rope.dimension_count", U32, width // n_head)
    w.add("llama.attention.head_count", U32, n_head)
    w.add("llama.attention.head_count_kv", U32, n_kv)
    w.add("llama.attention.layer_norm_rms_epsilon", F32V, cfg["rms_norm_eps"])
    w.add("llama.rope.freq_base", F32V, float(cfg.get("rope_theta", 10000.0)))
    w.add("tokenizer.ggml.model", STRING, "gpt2")
    w.add("tokenizer.ggml.pre", STRING, pre)
    w.add("tokenizer.ggml.tokens", ARRAY, (STRING, tokens))
    w.add("tokenizer.ggml.token_type", ARRAY, (I32, token_types))
    w.add("tokenizer.ggml.merges", ARRAY, (STRING, merges))
    for key, token_id in special.items():
        w.add(f"tokenizer.ggml.{key}_token_id", U32, token_id)
    w.add("tokenizer.ggml.add_bos_token", BOOL, bool(tok_config.get("add_bos_token", False)))
    w.add("tokenizer.ggml.add_space_prefix", BOOL, bool(tok_config.get("add_prefix_space", False)))
    if "chat_template" in tok_config:
        w.add("tokenizer.chat_template", STRING, tok_config["chat_template"])
    w.write(out_path)
    print(f"wrote {len(w.tensors)} tensors to {out_path}", file=sys.stderr)


if __name__ == "__main__":
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    try:
        main(*sys.argv[1:])
    except (OSError, ValueError, KeyError, struct.error, json.JSONDecodeError) as e:
        sys.exit(f"hf_llama_to_gguf: {e}")
