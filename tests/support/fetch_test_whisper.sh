#!/usr/bin/env bash
# Fetches trained Whisper weights for the speech-quality tests and benchmarks: tiny.en, base and
# small.en, the default (MIT), as their authors publish them on the Hugging Face hub
# (openai/whisper-tiny.en, -base and -small.en, model.safetensors at a pinned commit, checked
# against its pinned sha256 by hub_fetch.py). hf_whisper_to_ggml.py turns each into a 16-bit
# ggml file, taking the hyper-parameters, mel filters and vocabulary from the weightless test
# model of the same size (make_test_models.sh), and the result is checked against its pinned sum
# too.
#   fetch_test_whisper.sh <cache-folder> <test-models-folder>
# Leaves <cache-folder>/ggml-tiny.en.bin, ggml-base.bin and ggml-small.en.bin. When the hub
# cannot be reached or does not have the model (and when the test models could not be made) it
# says so and exits 0: the tests that need the weights skip with that reason. A download or a
# result that does not match its pin, or a conversion that fails, is an error.
set -uo pipefail

dest=${1:?usage: fetch_test_whisper.sh <cache-folder> <test-models-folder>}
models=${2:?usage: fetch_test_whisper.sh <cache-folder> <test-models-folder>}
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=whisper_hub_models.sh
. "$here/whisper_hub_models.sh"

log() { echo "[fetch_test_whisper] $*" >&2; }
sha() { sha256sum "$1" | cut -c1-64; }

python=$(command -v python3 || true)
if [ -z "$python" ]; then
    log "error: no python3 (scripts/install_deps.sh installs it)"
    exit 1
fi
mkdir -p "$dest" || { log "error: cannot create $dest"; exit 1; }
failed=0

# fetch <out> <out-sha256> <header-model> <hub-model> <commit> <safetensors-sha256>
# Returns 1 on a fault (reported as an error at the end), 0 otherwise.
fetch() {
    local out=$1 out_sha=$2 header=$3 hub_model=$4 commit=$5 weights_sha=$6
    if [ -f "$dest/$out" ] && [ "$(sha "$dest/$out")" = "$out_sha" ]; then
        return 0
    fi
    if [ ! -f "$models/$header" ]; then
        log "$models/$header is missing (make_test_models.sh could not fetch what it is made from):" \
            "the tests that need $out will skip"
        return 0
    fi
    local work
    work=$(mktemp -d "$dest/fetch.XXXXXX") || return 1
    "$python" "$here/hub_fetch.py" "$hub_model" "$commit" "$work" "model.safetensors=$weights_sha"
    case $? in
    0) ;;
    2)
        log "$hub_model cannot be had from the hub: the tests that need $out will skip"
        rm -rf "$work"
        return 0
        ;;
    *)
        log "error: the download of $hub_model failed"
        rm -rf "$work"
        return 1
        ;;
    esac
    if ! "$python" "$here/hf_whisper_to_ggml.py" "$work/model.safetensors" "$models/$header" "$work/$out"; then
        log "error: cannot convert the weights for $out"
        rm -rf "$work"
        return 1
    fi
    if [ "$(sha "$work/$out")" != "$out_sha" ]; then
        log "error: $out does not match its pinned sha256"
        rm -rf "$work"
        return 1
    fi
    mv -f "$work/$out" "$dest/$out"
    rm -rf "$work"
    log "ready: $dest/$out"
}

fetch ggml-tiny.en.bin b37273cdf28e65f150a09bbf0474ffb39c54031044c515827c60bbf548a151c8 for-tests-ggml-tiny.en.bin \
    $WHISPER_TINY_EN \
    db59695928ded6043adaef491a53ef4e12da9611184d77c53baa691a60b958ad || failed=1
fetch ggml-base.bin c399e3147b7ccd1e93afa8ae3f5dd3ba6bdf9174d57797895291c9e767445a20 for-tests-ggml-base.bin \
    $WHISPER_BASE \
    07cadb9f25677c8d50df603e66a98fbd842cce45047139baeb16e6219a1e807b || failed=1
fetch ggml-small.en.bin 3f252c305620832f45d4a0ced225126ce2c40d50e5900a3f4f1d4d961d1e1e9d for-tests-ggml-small.en.bin \
    $WHISPER_SMALL_EN \
    6014ac49b506df900f66f4aca6b0801eed7245594ace97bcaf73e0ae5b863066 || failed=1
exit $failed
