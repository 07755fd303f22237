#!/usr/bin/env python3
"""Downloads files of a model published on the Hugging Face hub, each pinned by sha256.

    hub_fetch.py <owner/model> <commit> <folder> <file>=<sha256>...

Each file is taken from the model's repository at the given commit (its resolve address, as the
hub's own clients take it; HF_ENDPOINT names another hub), written to <folder>/<file> through a
temporary name and kept only when its sha256 matches the pin. A file already there with the
pinned sum is not fetched again. Standard library only.

Exit status: 0 when every file is there, 2 when the hub cannot be reached or does not have the
model (403 or 404: the tests that need it skip), 1 on anything else, a sum that does not match
above all.
"""
import hashlib
import os
import socket
import sys
import urllib.error
import urllib.parse
import urllib.request

UNAVAILABLE, FAULT = 2, 1
TIMEOUT_S = float(os.environ.get("HF_HUB_DOWNLOAD_TIMEOUT", "60"))


def sha256_of(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def fetch(endpoint, model, commit, folder, name, want):
    out = os.path.join(folder, name)
    if os.path.isfile(out) and sha256_of(out) == want:
        return
    url = f"{endpoint}/{model}/resolve/{commit}/{urllib.parse.quote(name)}"
    part = out + ".part"
    h = hashlib.sha256()
    with urllib.request.urlopen(url, timeout=TIMEOUT_S) as reply, open(part, "wb") as f:
        for block in iter(lambda: reply.read(1 << 20), b""):
            h.update(block)
            f.write(block)
    if h.hexdigest() != want:
        os.remove(part)
        raise ValueError(f"{model}/{name} at {commit[:12]} has sha256 {h.hexdigest()}, not the pinned {want}")
    os.replace(part, out)


def main(model, commit, folder, *files):
    endpoint = os.environ.get("HF_ENDPOINT", "https://huggingface.co").rstrip("/")
    os.makedirs(folder, exist_ok=True)
    for spec in files:
        name, _, want = spec.partition("=")
        if len(want) != 64:
            raise ValueError(f"{spec}: expected <file>=<sha256>")
        fetch(endpoint, model, commit, folder, name, want.lower())
    return 0


if __name__ == "__main__":
    if len(sys.argv) < 5:
        sys.exit(__doc__)
    try:
        sys.exit(main(*sys.argv[1:]))
    except urllib.error.HTTPError as e:
        print(f"hub_fetch: {sys.argv[1]}: {e.code} {e.reason} ({e.url})", file=sys.stderr)
        sys.exit(UNAVAILABLE if e.code in (401, 403, 404) else FAULT)
    except (urllib.error.URLError, socket.timeout, ConnectionError) as e:
        print(f"hub_fetch: the hub cannot be reached: {e}", file=sys.stderr)
        sys.exit(UNAVAILABLE)
    except (OSError, ValueError) as e:
        print(f"hub_fetch: {e}", file=sys.stderr)
        sys.exit(FAULT)
