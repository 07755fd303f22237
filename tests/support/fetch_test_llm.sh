#!/usr/bin/env bash
# Fetches a small real instruction-tuned language model for the enhancer tests and benchmarks, as
# its authors publish it on the Hugging Face hub (safetensors at a pinned commit, each file checked
# against its pinned sha256 by hub_fetch.py), and turns it into a bf16 GGUF (hf_llama_to_gguf.py),
# which is checked against its pinned sum too.
#   fetch_test_llm.sh <cache-folder> [model]
# Models (both Apache-2.0):
#   smollm2       (default) HuggingFaceTB/SmolLM2-135M-Instruct (about 270 MB). Leaves
#                 <cache-folder>/SmolLM2-135M-Instruct-BF16.gguf.
#   smollm2-360m  HuggingFaceTB/SmolLM2-360M-Instruct (about 725 MB). Leaves
#                 <cache-folder>/SmolLM2-360M-Instruct-BF16.gguf.
# When the model cannot be had (the hub cannot be reached, or does not have it) it says why and
# exits 0: whatever needs the model skips with that reason. A file that does not match its pin, or
# a conversion that fails, is an error.
set -uo pipefail

dest=${1:?usage: fetch_test_llm.sh <cache-folder> [smollm2|smollm2-360m]}
model=${2:-smollm2}
here=$(cd "$(dirname "$0")" && pwd)

# Both share SmolLM2's tokenizer.
TOKENIZER="tokenizer.json=9ca9acddb6525a194ec8ac7a87f24fbba7232a9a15ffa1af0c1224fcd888e47c
tokenizer_config.json=4ec77d44f62efeb38d7e044a1db318f6a939438425312dfa333b8382dbad98df"
case $model in
smollm2)
    HUB_MODEL=HuggingFaceTB/SmolLM2-135M-Instruct
    HUB_COMMIT=12fd25f77366fa6b3b4b768ec3050bf629380bac
    HUB_FILES="config.json=8eb740e8bbe4cff95ea7b4588d17a2432deb16e8075bc5828ff7ba9be94d982a
model.safetensors=5af571cbf074e6d21a03528d2330792e532ca608f24ac70a143f6b369968ab8c"
    GGUF_SHA256=11f64d442bf8108e1451d2cf4d7aef7b8022929bacf3d9134684dc0e96e973bd
    ;;
smollm2-360m)
    HUB_MODEL=HuggingFaceTB/SmolLM2-360M-Instruct
    HUB_COMMIT=a10cc1512eabd3dde888204e902eca88bddb4951
    HUB_FILES="config.json=224f72354f10d617a359cc82ad15a3c96e866b9b2ffadb81997eeea9e88e22ee
model.safetensors=e6bffe7435d7ddc10fd3b9a9efd429dafbacb1cb17015fb5562664e7532bf86e"
    GGUF_SHA256=fd1f725af5dc984640c44f3644b29ad82d8acf6949c5b929e142b161612ad07b
    ;;
*)
    echo "usage: fetch_test_llm.sh <cache-folder> [smollm2|smollm2-360m]" >&2
    exit 2
    ;;
esac
NAME=${HUB_MODEL#*/}
GGUF=$NAME-BF16.gguf

log() { echo "[fetch_test_llm] $*" >&2; }
sha() { sha256sum "$1" | cut -c1-64; }

if [ -f "$dest/$GGUF" ] && [ "$(sha "$dest/$GGUF")" = "$GGUF_SHA256" ]; then
    exit 0
fi
python=$(command -v python3 || true)
if [ -z "$python" ]; then
    log "error: no python3 (scripts/install_deps.sh installs it)"
    exit 1
fi
mkdir -p "$dest" || { log "error: cannot create $dest"; exit 1; }
work=$(mktemp -d "$dest/fetch.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT

# shellcheck disable=SC2086 # the files are separate arguments
"$python" "$here/hub_fetch.py" "$HUB_MODEL" "$HUB_COMMIT" "$work/model" $TOKENIZER $HUB_FILES
case $? in
0) ;;
2) log "$HUB_MODEL cannot be had from the hub: what needs $GGUF will skip"; exit 0 ;;
*) log "error: the download of $HUB_MODEL failed"; exit 1 ;;
esac
"$python" "$here/hf_llama_to_gguf.py" "$work/model" "$NAME" smollm "$work/$GGUF" ||
    { log "error: cannot convert $HUB_MODEL"; exit 1; }
if [ "$(sha "$work/$GGUF")" != "$GGUF_SHA256" ]; then
    log "error: $GGUF does not match its pinned sha256"
    exit 1
fi
mv -f "$work/$GGUF" "$dest/$GGUF"
log "ready: $dest/$GGUF"
