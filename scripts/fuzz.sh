#!/usr/bin/env bash
# Coverage-guided fuzzing with libFuzzer (clang from Debian) of the settings and history readers,
# the hub client's handling of server answers, the text rules, the word guard and the checks of
# a model file before the engine reads it. It builds its own instrumented copy of the sources
# (AddressSanitizer and UndefinedBehaviorSanitizer) in a build folder of its own, then runs each
# target in turn.
#
#   scripts/fuzz.sh [minutes per target (default 5)] [target ...]
#   scripts/fuzz.sh --seconds N [target ...]
#   targets: config history hub formatting guard model_file (default: all)
#
# --seconds is the test run's short pass (the fuzz_smoke test): it shows that every target still
# builds and runs, and where clang's libFuzzer is missing it says so and exits 77 (skipped)
# instead of installing it.
#
# Environment: TALVORO_FUZZ_BUILD (default build-fuzz in the checkout), TALVORO_FUZZ_JOBS (build
# jobs, default 2), TALVORO_ENGINES (the engine build whose ggml the model file checks use;
# default: what scripts/engines.sh prints). Inputs that break a promise are kept in
# $TALVORO_FUZZ_BUILD/artifacts/<target>/ until someone triages them (the run fails while any is
# there): a fixed crasher goes into tests/fuzz/corpus/<target>/, one of an open fault into
# tests/fuzz/open/<target>/, where the fuzz_replay_* tests of the normal test run replay them.
# The growing corpus stays in the build folder.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${TALVORO_FUZZ_BUILD:-$ROOT/build-fuzz}
JOBS=${TALVORO_FUZZ_JOBS:-2}
smoke=0
if [ "${1:-}" = --seconds ]; then
    smoke=1
    seconds=${2:?--seconds needs a number}
    shift 2
    label="$seconds s"
else
    MINUTES=${1:-5}
    seconds=$((MINUTES * 60))
    shift || true
    label="$MINUTES min"
fi
[ "$seconds" -gt 0 ] || { echo "[fuzz] give each target some time" >&2; exit 2; }
TARGETS=("$@")
[ ${#TARGETS[@]} -gt 0 ] || TARGETS=(config history hub formatting guard model_file)

have_libfuzzer() {
    command -v clang++ >/dev/null 2>&1 &&
        compgen -G "/usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a" >/dev/null
}
if ! have_libfuzzer && [ "$smoke" = 1 ]; then
    echo "[fuzz] skipped: clang with its libFuzzer runtime is not installed (scripts/install_deps.sh installs it)"
    exit 77
fi
if ! have_libfuzzer; then
    echo "[fuzz] installing clang and its libFuzzer runtime" >&2
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends clang libclang-rt-14-dev >/dev/null
fi

engines=${TALVORO_ENGINES:-$("$ROOT/scripts/engines.sh" | tail -1)}
cmake -S "$ROOT/tests/fuzz" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DTALVORO_ENGINES="$engines" >/dev/null
mkdir -p "$BUILD/logs"
cmake --build "$BUILD" -j "$JOBS" >"$BUILD/logs/build.log" 2>&1 ||
    { grep -m 20 -E 'error|undefined reference' "$BUILD/logs/build.log" >&2; echo "[fuzz] the build failed: $BUILD/logs/build.log" >&2; exit 1; }

summary=()
for target in "${TARGETS[@]}"; do
    fuzzer="$BUILD/${target}_fuzzer"
    [ -x "$fuzzer" ] || { echo "[fuzz] no target '$target'" >&2; exit 2; }
    corpus="$BUILD/corpus/$target"
    artifacts="$BUILD/artifacts/$target"
    log="$BUILD/logs/$target.log"
    mkdir -p "$corpus" "$artifacts" "$(dirname "$log")"
    extra=()
    case "$target" in
        hub) extra+=(-dict="$ROOT/tests/fuzz/hub.dict" -max_len=8192) ;;
        # Long inputs reach deeply nested files, which once overflowed the stack.
        config | history) extra+=(-max_len=65536) ;;
    esac
    echo "[fuzz] $target for $label (log: $log)" >&2
    # One worker in fork mode, so that a crash is kept and the run goes on to look for more.
    # The targets' console lines go to standard output, which nobody needs here.
    set +e
    "$fuzzer" -fork=1 -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 -timeout=20 \
        -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$artifacts/" "${extra[@]}" \
        "$corpus" "$ROOT/tests/fuzz/corpus/$target" >/dev/null 2>"$log"
    rc=$?
    set -e
    # Fork mode's status lines start with "#<executions>:"; the last one has the totals.
    last=$(grep -E '^#[0-9]+' "$log" | tail -1 || true)
    execs=$(sed -E 's/^#([0-9]+).*/\1/' <<<"$last")
    found=$(find "$artifacts" -type f | wc -l)
    summary+=("$(printf '%-10s executions %-10s kept crashers %-3s exit %s  %s' "$target" "${execs:-?}" "$found" "$rc" "$last")")
    total_found=$((${total_found:-0} + found))
    # A target that never got to run its inputs (it died at start) fails the run too.
    [ -n "$last" ] || { not_run=$((${not_run:-0} + 1)); echo "[fuzz] $target ran no input; see $log" >&2; }
done
printf '[fuzz] %s\n' "${summary[@]}"
# Any kept crasher makes the run fail, so that nobody mistakes it for a clean one.
[ "${total_found:-0}" -eq 0 ] && [ "${not_run:-0}" -eq 0 ]
