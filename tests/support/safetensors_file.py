"""Reads the tensors of a .safetensors file (a JSON index, then the raw little-endian data)."""
import json
import struct

WIDTH = {"BF16": 2, "F16": 2, "F32": 4}


class SafeTensors:
    def __init__(self, path):
        self._f = open(path, "rb")
        (n,) = struct.unpack("<Q", self._f.read(8))
        self.meta = json.loads(self._f.read(n))
        self.meta.pop("__metadata__", None)
        self._base = 8 + n

    def shape(self, name):
        return tuple(self.meta[name]["shape"])

    def tensor(self, name):
        """(dtype, shape, bytes) of a tensor of 16- or 32-bit floats, checked against its shape."""
        meta = self.meta[name]
        begin, end = meta["data_offsets"]
        self._f.seek(self._base + begin)
        data = self._f.read(end - begin)
        count = 1
        for d in meta["shape"]:
            count *= d
        width = WIDTH.get(meta["dtype"])
        if width is None or len(data) != width * count:
            raise ValueError(f"{name}: {meta['dtype']}, {len(data)} bytes for shape {meta['shape']}")
        return meta["dtype"], tuple(meta["shape"]), data
