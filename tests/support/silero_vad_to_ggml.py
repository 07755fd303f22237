#!/usr/bin/env python3
"""Turns the Silero voice-activity model of the silero-vad package into whisper.cpp's ggml form.

    silero_vad_to_ggml.py <silero_vad.jit> <version> <out.bin>

<silero_vad.jit> is the TorchScript file the package ships (silero_vad/data/silero_vad.jit);
<version> is the package's version (6.2.0), which the file records. Standard library only: the
TorchScript file is a zip whose data.pkl pickles the module tree, with every tensor's values in
a member data/<key> of its own. The unpickler below builds plain objects for the modules and
reads the tensors; nothing of torch is imported and no code of the package runs.

Only the 16 kHz model is written (the file also holds an 8 kHz one), in the engine's layout:
the hyper-parameters, then the encoder's four convolutions, the LSTM cell, the final
convolution and the STFT basis. Convolution weights and the STFT basis are 16-bit, the rest
32-bit; size-1 dimensions are dropped except in the STFT basis, as the engine expects.
"""
import collections
import pickle
import struct
import sys
import zipfile

GGML_MAGIC = 0x67676D6C
F32, F16 = 0, 1

# The 16 kHz model's shapes (the engine checks every tensor against them).
WINDOW, CONTEXT = 512, 64
ENCODER = [(129, 128, 3), (128, 64, 3), (64, 64, 3), (64, 128, 3)]  # in, out, kernel
LSTM_INPUT, LSTM_HIDDEN = 128, 128
FINAL_IN, FINAL_OUT = 128, 1


class Module:
    """A module of the pickled tree: its attributes, submodules and tensors."""

    def __setstate__(self, state):
        self.__dict__.update(state)


class Tensor:
    def __init__(self, storage, offset, size, stride, *_):
        self.storage, self.offset, self.size, self.stride = storage, offset, tuple(size), tuple(stride)


class TorchScriptUnpickler(pickle.Unpickler):
    def __init__(self, archive, prefix):
        super().__init__(archive.open(f"{prefix}/data.pkl"))
        self._archive, self._prefix = archive, prefix

    def find_class(self, module, name):
        if module.startswith("__torch__."):
            return type(name, (Module,), {})
        if (module, name) == ("torch._utils", "_rebuild_tensor_v2"):
            return Tensor
        if (module, name) == ("collections", "OrderedDict"):
            return collections.OrderedDict
        if module == "torch.jit._pickle" and name.startswith("build_"):
            return lambda values: values
        if module == "torch" and name == "FloatStorage":
            return name
        raise pickle.UnpicklingError(f"unexpected object {module}.{name} in the model file")

    def persistent_load(self, pid):
        kind, storage_type, key, _device, numel = pid
        if kind != "storage" or storage_type != "FloatStorage":
            raise pickle.UnpicklingError(f"unexpected storage {pid}")
        data = self._archive.read(f"{self._prefix}/data/{key}")
        if len(data) != 4 * numel:
            raise pickle.UnpicklingError(f"storage {key} holds {len(data)} bytes, not {4 * numel}")
        return data


def values(t):
    """The tensor's 32-bit values in row-major order; only dense tensors are expected here."""
    expected = 1
    for size, stride in reversed(list(zip(t.size, t.stride))):
        if size != 1 and stride != expected:
            raise ValueError(f"tensor of shape {t.size} with strides {t.stride} is not dense")
        expected *= size
    return t.storage[4 * t.offset:4 * (t.offset + expected)]


def find(root, path):
    node = root
    for part in path.split("."):
        node = getattr(node, part, None)
        if node is None:
            raise KeyError(f"the model file has no {path}")
    if not isinstance(node, Tensor):
        raise KeyError(f"{path} is not a tensor")
    return node


def main(jit_path, version, out_path):
    major, minor, patch = (int(p) for p in version.split("."))
    with zipfile.ZipFile(jit_path) as archive:
        prefix = archive.namelist()[0].split("/")[0]
        root = TorchScriptUnpickler(archive, prefix).load()
    model = getattr(root, "_model", None)
    if getattr(model, "sample_rate", None) != 16000:
        raise ValueError("the model file has no 16 kHz model")

    tensors = []
    for i in range(len(ENCODER)):
        tensors += [f"encoder.{i}.reparam_conv.weight", f"encoder.{i}.reparam_conv.bias"]
    tensors += ["decoder.rnn.weight_ih", "decoder.rnn.weight_hh", "decoder.rnn.bias_ih", "decoder.rnn.bias_hh",
                "decoder.decoder.2.weight", "decoder.decoder.2.bias", "stft.forward_basis_buffer"]

    with open(out_path, "wb") as out:
        model_type = b"silero-16k"
        out.write(struct.pack("<Ii", GGML_MAGIC, len(model_type)) + model_type)
        out.write(struct.pack("<5i", major, minor, patch, WINDOW, CONTEXT))
        out.write(struct.pack("<i", len(ENCODER)))
        for layer in ENCODER:
            out.write(struct.pack("<3i", *layer))
        out.write(struct.pack("<4i", LSTM_INPUT, LSTM_HIDDEN, FINAL_IN, FINAL_OUT))
        for name in tensors:
            t = find(model, name)
            data = values(t)
            if name == "stft.forward_basis_buffer":
                dims = t.size  # kept whole: (258, 1, 256)
            else:
                dims = tuple(d for d in t.size if d != 1)
            half = name == "stft.forward_basis_buffer" or (name.endswith("weight") and ".rnn." not in name)
            if half:
                n = len(data) // 4
                data = struct.pack(f"<{n}e", *struct.unpack(f"<{n}f", data))
            key = f"_model.{name}".encode()
            ne = list(reversed(dims))  # ggml lists dimensions innermost first
            out.write(struct.pack(f"<3i{len(ne)}i", len(ne), len(key), F16 if half else F32, *ne))
            out.write(key)
            out.write(data)
    print(f"wrote {len(tensors)} tensors to {out_path}", file=sys.stderr)


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    try:
        main(*sys.argv[1:])
    except (OSError, ValueError, KeyError, struct.error, pickle.UnpicklingError, zipfile.BadZipFile) as e:
        sys.exit(f"silero_vad_to_ggml: {e}")
