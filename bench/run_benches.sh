#!/usr/bin/env bash
# Runs every benchmark, each on the headless desktop and audio server it needs, and prints their
# figures. Nothing here passes or fails: the figures are for reading.
#   bench/run_benches.sh [build-dir]      (default: build)
# Environment: TALVORO_BENCH_THREADS (default 2, as on CI), TALVORO_TEST_LLM (an instruct GGUF
# for the enhancement figures; the tests fetch one into the engines' cache folder),
# TALVORO_TEST_MODELS (the test models' folder, made here when missing; default: test-models in
# the cache folder, TALVORO_CACHE or ~/.cache/talvoro).
set -uo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
bin=$build/bench
threads=${TALVORO_BENCH_THREADS:-2}
support=$here/tests/support
cache=${TALVORO_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/talvoro}
models=${TALVORO_TEST_MODELS:-$cache/test-models}
"$support/make_test_models.sh" "$models" || exit 1
export TALVORO_TEST_MODELS=$models
if [ -z "${TALVORO_TEST_LLM:-}" ]; then
    found=$cache/test-llm/SmolLM2-135M-Instruct-BF16.gguf
    [ -f "$found" ] && export TALVORO_TEST_LLM=$found
fi

section() { printf '\n==== %s ====\n' "$1"; }
# The audio libraries report every device they probe on standard error; keep only our lines.
quiet() { grep -v -e '^ALSA lib' -e 'jack' -e 'Jack' -e '^Cannot connect' || true; }

section "transcription: ours against plain whisper_full ($threads threads)"
for model in tiny.en base.en small.en; do
    echo "-- $model"
    "$bin/transcription_bench" --model "$models/for-tests-ggml-$model.bin" --threads "$threads" 2>&1 | quiet
done

# Trained weights, where tests/support/fetch_test_whisper.sh has left them.
weights=${TALVORO_TEST_WHISPER_DIR:-$cache/test-whisper}
for model in "$weights"/ggml-*.bin; do
    [ -f "$model" ] || continue
    echo "-- $(basename "$model") (trained weights)"
    "$bin/transcription_bench" --model "$model" --threads "$threads" 2>&1 | quiet
done

if [ -f "$weights/ggml-base.bin" ]; then
    section "the wait after the second press, with and without transcription ahead ($threads threads)"
    "$bin/look_ahead_bench" --model "$weights/ggml-base.bin" --threads "$threads" 2>&1 | quiet
fi

# The 8- and 5-bit files of the trained weights, made with the engine's own quantize tool.
quantize=$build/tests/whisper_quantize_tool
if [ -x "$quantize" ]; then
    section "one decode of a short part by weight type: 16-bit, 8-bit, 5-bit ($threads threads)"
    for model in tiny.en base small.en; do
        [ -f "$weights/ggml-$model.bin" ] || continue
        for type in q8_0 q5_1; do
            [ -f "$weights/ggml-$model-$type.bin" ] ||
                "$quantize" "$weights/ggml-$model.bin" "$weights/ggml-$model-$type.bin" "$type" >/dev/null 2>&1
        done
        for file in "$model" "$model-q8_0" "$model-q5_1"; do
            [ -f "$weights/ggml-$file.bin" ] && "$bin/decode_cost_bench" --model "$file" --threads "$threads" 2>&1 | quiet
        done
    done
fi

if [ -f "$weights/ggml-tiny.en.bin" ]; then
    section "audio without speech: how often it still gives text ($threads threads)"
    "$bin/no_speech_bench" --model "$weights/ggml-tiny.en.bin" --threads "$threads" 2>&1 | quiet
fi

section "release to text, by stage ($threads threads)"
"$support/desktop.sh" -- "$support/pulse.sh" -- "$bin/latency_bench" --threads "$threads" 2>&1 | quiet
if [ -f "$weights/ggml-tiny.en.bin" ]; then
    echo "-- trained weights"
    "$support/desktop.sh" -- "$support/pulse.sh" -- "$bin/latency_bench" --threads "$threads" \
        --model "$weights/ggml-tiny.en.bin" 2>&1 | quiet
fi

section "press to the microphone's first samples, and the start cue heard by it"
"$support/pulse.sh" -- "$bin/first_sample_bench" 2>&1 | quiet
echo "-- the audio system brought up ahead, as at start-up"
"$support/pulse.sh" -- sh -c 'sleep 3; exec "$0" --prepared' "$bin/first_sample_bench" 2>&1 | quiet

section "hotkey press to callback"
"$support/desktop.sh" -- "$bin/hotkey_bench" 2>&1 | quiet

section "the program: start, idle, memory, whole dictations"
"$support/desktop.sh" --tray -- "$bin/app_bench" 2>&1 | quiet
if [ -f "$weights/ggml-base.bin" ]; then
    echo "-- trained base weights (16-bit, multilingual) served as base.en"
    "$support/desktop.sh" --tray -- "$bin/app_bench" --model "$weights/ggml-base.bin" 2>&1 | quiet
fi

if [ -f "$weights/ggml-base.bin" ]; then
    # 100 dictations of 5-60 s spoken four times faster than in life (the same growth as in real
    # time, in a quarter of the time): about 15 minutes.
    section "resident memory over 100 dictations through the work ahead (base, $threads threads)"
    "$bin/memory_bench" --model base --threads "$threads" --speed 4 2>&1 | quiet
fi

if [ -x "$bin/file_check_bench" ] && [ -f "$weights/ggml-small.en.bin" ]; then
    section "a model file checked against its sum: first, remembered, at a repair"
    "$bin/file_check_bench" "$weights/ggml-small.en.bin" 2>&1 | quiet
fi

if [ -x "$bin/records_bench" ]; then
    section "text rules and records"
    "$bin/records_bench" 2>&1 | quiet
fi
if [ -x "$bin/enhancer_bench" ]; then
    section "enhancement: prompt prefix read every time against kept ($threads threads)"
    # The tests' small model and a larger one (fetched here when missing, about 725 MB).
    llm_cache=$cache/test-llm
    "$support/fetch_test_llm.sh" "$llm_cache" smollm2-360m
    for llm in "${TALVORO_TEST_LLM:-}" "$llm_cache/SmolLM2-360M-Instruct-BF16.gguf"; do
        [ -f "$llm" ] && "$bin/enhancer_bench" "$llm" "$threads" 2>&1 | quiet
    done
fi
if [ -x "$bin/enhancer_long_bench" ] && [ -f "$HOME/.cache/talvoro/test-llm/SmolLM2-360M-Instruct-BF16.gguf" ]; then
    section "enhancement of 20-, 100- and 500-word dictations: whole against in pieces ($threads threads)"
    "$bin/enhancer_long_bench" "$HOME/.cache/talvoro/test-llm/SmolLM2-360M-Instruct-BF16.gguf" "$threads" 2>&1 | quiet
fi
