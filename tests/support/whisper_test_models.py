#!/usr/bin/env python3
"""Writes Whisper models without weights, one for each size, in whisper.cpp's ggml form.

    whisper_test_models.py <english-tokenizer> <multilingual-tokenizer> <out-folder>

Each file <out-folder>/for-tests-ggml-<size>.bin holds what a real one holds before its
tensors: the size's hyper-parameters, the mel filter bank and the tokenizer's vocabulary. The
engine loads such a file as an empty model (every weight zero) and runs the encoder and decoder
at the size's true cost, so tests and benchmarks get real shapes from a few hundred kilobytes;
tests/support/hf_whisper_to_ggml.py appends trained weights to them.

Each tokenizer is a folder holding the vocab.json and added_tokens.json of a published Whisper
model (token to id, in GPT-2's byte-to-character mapping): an English-only and a multilingual
one. The file lists the 50257 tokens before the special ones, each as UTF-8 text: byte sequences
that are not whole characters become U+FFFD, as in the engine's own test models.

The mel filters are computed: Slaney-style filters, area-normalised, over the 201 bins of a
400-point FFT at 16 kHz from 0 Hz to 8 kHz, in double precision and kept as 32-bit floats at the
same two steps as the reference implementation (the triangles, then the normalised values), so
that they match it bit for bit. Standard library only.
"""
import json
import math
import os
import struct
import sys

GGML_MAGIC = 0x67676D6C
SAMPLE_RATE, N_FFT = 16000, 400
N_AUDIO_CTX, N_TEXT_CTX = 1500, 448
FTYPE_F16 = 1
N_TEXT_TOKENS = 50257  # the tokens before <|startoftranscript|> and the other special ones
END_OF_TEXT = "<|endoftext|>"

# size: (width, attention heads, layers on each side, mel filters); the published shapes.
SIZES = {
    "tiny": (384, 6, 4, 80),
    "base": (512, 8, 6, 80),
    "small": (768, 12, 12, 80),
    "medium": (1024, 16, 24, 80),
    "large": (1280, 20, 32, 80),
}
ENGLISH_ONLY = ("tiny", "base", "small", "medium")
N_VOCAB = {False: 51865, True: 51864}  # multilingual, English-only


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def hz_to_mel(f):
    """Slaney's scale: linear to 1 kHz, logarithmic above."""
    f_sp, min_log_hz = 200.0 / 3, 1000.0
    if f >= min_log_hz:
        return min_log_hz / f_sp + math.log(f / min_log_hz) / (math.log(6.4) / 27.0)
    return f / f_sp


def mel_to_hz(m):
    f_sp, min_log_hz = 200.0 / 3, 1000.0
    min_log_mel = min_log_hz / f_sp
    if m >= min_log_mel:
        return min_log_hz * math.exp(math.log(6.4) / 27.0 * (m - min_log_mel))
    return f_sp * m


def mel_filters(n_mels, sr=SAMPLE_RATE, n_fft=N_FFT):
    """n_mels rows of 1 + n_fft/2 weights, row-major."""
    n_bins = 1 + n_fft // 2
    bin_hz = 1.0 / (n_fft * (1.0 / sr))
    fft_freqs = [k * bin_hz for k in range(n_bins)]
    # n_mels + 2 points evenly spaced in mels, the last exactly at the top.
    top = hz_to_mel(sr / 2.0)
    step = top / (n_mels + 1)
    points = [mel_to_hz(i * step) for i in range(n_mels + 1)] + [mel_to_hz(top)]
    weights = []
    for i in range(n_mels):
        left, centre, right = points[i], points[i + 1], points[i + 2]
        norm = 2.0 / (right - left)
        for f in fft_freqs:
            rise = -(left - f) / (centre - left)
            fall = (right - f) / (right - centre)
            weights.append(f32(f32(max(0.0, min(rise, fall))) * norm))
    return weights


def byte_decoder():
    """GPT-2's mapping from the characters of its vocabulary files back to bytes."""
    printable = (list(range(ord("!"), ord("~") + 1)) + list(range(ord("¡"), ord("¬") + 1))
                 + list(range(ord("®"), ord("ÿ") + 1)))
    chars = printable[:]
    extra = 0
    for b in range(256):
        if b not in printable:
            printable.append(b)
            chars.append(256 + extra)
            extra += 1
    return {chr(c): b for b, c in zip(printable, chars)}


def read_vocabulary(folder, english):
    ids = {}
    for name in ("vocab.json", "added_tokens.json"):
        with open(os.path.join(folder, name), encoding="utf-8") as f:
            for token, i in json.load(f).items():
                if i in ids:
                    raise ValueError(f"{folder}: id {i} is given to {ids[i]!r} and {token!r}")
                ids[i] = token
    n_vocab = N_VOCAB[english]
    if sorted(ids) != list(range(n_vocab)):
        raise ValueError(f"{folder}: ids 0-{max(ids)} in {len(ids)} tokens, not the {n_vocab} of an "
                         f"{'English-only' if english else 'multilingual'} vocabulary")
    tokens = [ids[i] for i in range(n_vocab)]
    eot = N_TEXT_TOKENS - 1 if english else N_TEXT_TOKENS
    if tokens[eot] != END_OF_TEXT or tokens[eot + 1] != "<|startoftranscript|>":
        raise ValueError(f"{folder}: token {eot} is {tokens[eot]!r}, not {END_OF_TEXT}")
    decode = byte_decoder()
    out = []
    for token in tokens[:N_TEXT_TOKENS]:
        try:
            raw = bytes(decode[c] for c in token)
        except KeyError as e:
            raise ValueError(f"{folder}: token {token!r} has a character outside the byte mapping") from e
        out.append(raw.decode("utf-8", errors="replace").encode("utf-8"))
    return out


def model_file(size, english, tokens, filters_by_mels):
    width, heads, layers, n_mels = SIZES[size]
    hparams = (N_VOCAB[english], N_AUDIO_CTX, width, heads, layers, N_TEXT_CTX, width, heads, layers,
               n_mels, FTYPE_F16)
    filters = filters_by_mels.setdefault(n_mels, mel_filters(n_mels))
    parts = [struct.pack("<I11i", GGML_MAGIC, *hparams),
             struct.pack("<ii", n_mels, 1 + N_FFT // 2),
             struct.pack(f"<{len(filters)}f", *filters),
             struct.pack("<i", len(tokens))]
    for token in tokens:
        parts.append(struct.pack("<i", len(token)) + token)
    return b"".join(parts)


def main(english_vocabulary, multilingual_vocabulary, out_dir):
    vocabularies = {True: read_vocabulary(english_vocabulary, True),
                    False: read_vocabulary(multilingual_vocabulary, False)}
    os.makedirs(out_dir, exist_ok=True)
    filters = {}
    for size in SIZES:
        for english in (False, True) if size in ENGLISH_ONLY else (False,):
            name = f"for-tests-ggml-{size}{'.en' if english else ''}.bin"
            with open(os.path.join(out_dir, name), "wb") as out:
                out.write(model_file(size, english, vocabularies[english], filters))
            print(f"wrote {name}", file=sys.stderr)


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    try:
        main(*sys.argv[1:])
    except (OSError, ValueError, UnicodeDecodeError, json.JSONDecodeError) as e:
        sys.exit(f"whisper_test_models: {e}")
