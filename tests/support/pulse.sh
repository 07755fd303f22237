#!/usr/bin/env bash
# A private PulseAudio server whose default microphone is the monitor of a null sink named
# talvoro_mic: what is played into that sink (paplay --device=talvoro_mic) is what a recorder
# hears. A second one, talvoro_mic48, runs at 48 kHz only (PULSE_SOURCE=talvoro_mic48.monitor
# records from it). It listens on its own socket, talks to no D-Bus, spawns nothing, and only the processes
# it started are ever stopped.
#
#   pulse.sh -- command args...
#                   runs the command with the server; the command sees PULSE_SERVER (and the
#                   other client variables) and TALVORO_TEST_SINK=talvoro_mic. Without
#                   pulseaudio, or when the server does not come up, the command runs anyway,
#                   without a microphone.
# For tests that stop and restart the server while a program records:
#   pulse.sh start DIR [--owner PID]
#                   starts a server whose files all live in DIR and prints the client
#                   environment as NAME=value lines; with --owner, the server is also stopped
#                   once process PID has ended, so a crashed test leaves nothing running
#   pulse.sh env DIR          prints the client environment again
#   pulse.sh play DIR FILE [SINK]
#                             plays FILE into the microphone (or SINK); returns when it has played
#   pulse.sh unplug DIR       removes the microphones (the null sinks and their monitors) while the
#                             server runs on, as a headset that is pulled out
#   pulse.sh stop DIR         stops exactly the processes `start` recorded in DIR/pids
set -euo pipefail

SINK=talvoro_mic

client_env() {
    local dir=$1
    echo "PULSE_SERVER=unix:$dir/native"
    echo "PULSE_CLIENTCONFIG=$dir/client.conf"
    echo "PULSE_COOKIE=$dir/cookie"
}

with_client_env() {
    local dir=$1; shift
    env -u DBUS_SESSION_BUS_ADDRESS PULSE_SERVER="unix:$dir/native" PULSE_CLIENTCONFIG="$dir/client.conf" \
        PULSE_COOKIE="$dir/cookie" "$@"
}

# True when PID is alive and runs the program NAME: a recorded PID that was reused by another
# process is never signalled.
is_ours() {
    local pid=$1 name=$2
    { tr "\0" " " <"/proc/$pid/cmdline"; } 2>/dev/null | grep -q -- "$name"
}

start() {
    local dir=$1 owner=${2:-}
    mkdir -p "$dir/runtime" "$dir/state" "$dir/home"
    chmod 700 "$dir/runtime"
    if [ -s "$dir/pids" ]; then
        echo "pulse.sh: $dir already has a running server (stop it first)" >&2
        return 1
    fi
    # Clients never start a server of their own, not even when this one is stopped on purpose.
    printf 'autospawn = no\n' >"$dir/client.conf"
    cat >"$dir/default.pa" <<EOF
load-module module-native-protocol-unix socket=$dir/native auth-anonymous=1
load-module module-null-sink sink_name=$SINK rate=16000 channels=1 sink_properties=device.description=Test-microphone
load-module module-null-sink sink_name=${SINK}48 rate=48000 channels=1 sink_properties=device.description=Test-microphone-48kHz
set-default-sink $SINK
set-default-source $SINK.monitor
EOF
    rm -f "$dir/native"
    # A bus address that leads nowhere: the server neither finds a bus nor launches one.
    env -u DISPLAY DBUS_SESSION_BUS_ADDRESS="unix:path=$dir/no-bus" HOME="$dir/home" XDG_CONFIG_HOME="$dir/home" \
        XDG_RUNTIME_DIR="$dir/runtime" PULSE_RUNTIME_PATH="$dir/runtime" PULSE_STATE_PATH="$dir/state" \
        pulseaudio -n -F "$dir/default.pa" --daemonize=no --exit-idle-time=-1 --use-pid-file=no \
        --realtime=no --high-priority=no --disallow-exit --disable-shm=yes --log-target="file:$dir/pulse.log" \
        </dev/null >/dev/null 2>&1 &
    echo "pulseaudio $!" >"$dir/pids"
    # A busy machine can take many seconds to bring the server up: up to a minute is waited for.
    local ok=0 deadline=$((SECONDS + 60))
    while [ "$SECONDS" -lt "$deadline" ]; do
        if with_client_env "$dir" pactl info >/dev/null 2>&1; then ok=1; break; fi
        sleep 0.05
    done
    if [ "$ok" != 1 ]; then
        echo "pulse.sh: the private PulseAudio did not start; its log:" >&2
        cat "$dir/pulse.log" >&2 || true
        stop "$dir"
        return 1
    fi
    # A silent low-latency stream keeps the sink running in real time; without it the monitor
    # delivers audio in bursts.
    with_client_env "$dir" pacat --playback --device="$SINK" --latency-msec=10 --raw --format=s16le \
        --rate=16000 --channels=1 /dev/zero </dev/null >/dev/null 2>&1 &
    echo "pacat $!" >>"$dir/pids"
    deadline=$((SECONDS + 60))
    while [ "$SECONDS" -lt "$deadline" ]; do
        if with_client_env "$dir" pactl list short sink-inputs 2>/dev/null | grep -q .; then break; fi
        sleep 0.05
    done
    if [ -n "$owner" ]; then
        # It watches this server only: once the server ends otherwise, the watch ends too.
        # Detached from the caller's output, so that a caller reading it to the end is not held.
        local server
        server=$(awk '$1 == "pulseaudio" { print $2 }' "$dir/pids")
        (
            while is_ours "$server" pulseaudio; do
                if ! kill -0 "$owner" 2>/dev/null; then stop "$dir"; break; fi
                sleep 1
            done
        ) </dev/null >/dev/null 2>&1 &
    fi
    client_env "$dir"
}

stop() {
    local dir=$1
    [ -f "$dir/pids" ] || return 0
    # The keep-alive stream first, then the server.
    local name pid
    tac "$dir/pids" | while read -r name pid; do
        if is_ours "$pid" "$name"; then
            kill "$pid" 2>/dev/null || true
            for _ in $(seq 100); do is_ours "$pid" "$name" || break; sleep 0.05; done
            if is_ours "$pid" "$name"; then kill -9 "$pid" 2>/dev/null || true; fi
        fi
    done
    rm -f "$dir/pids" "$dir/native"
}

play() {
    local dir=$1 file=$2 sink=${3:-$SINK}
    with_client_env "$dir" paplay --device="$sink" "$file"
}

unplug() {
    local dir=$1
    with_client_env "$dir" pactl unload-module module-null-sink
}

run() {
    if ! command -v pulseaudio >/dev/null 2>&1; then
        echo "pulse.sh: pulseaudio is not installed; audio tests run without a microphone" >&2
        exec "$@"
    fi
    local dir
    dir=$(mktemp -d "${TMPDIR:-/tmp}/talvoro-pulse.XXXXXX")
    if ! start "$dir" $$ >/dev/null; then
        rm -rf "$dir"
        exec "$@"
    fi
    trap 'stop "'"$dir"'"; rm -rf "'"$dir"'"' EXIT
    local status=0
    with_client_env "$dir" TALVORO_TEST_SINK="$SINK" "$@" || status=$?
    return "$status"
}

cmd=${1:-}
case "$cmd" in
    --) shift; run "$@" ;;
    start)
        owner=
        [ "${3:-}" = "--owner" ] && owner=${4:?--owner needs a process id}
        start "$2" "$owner"
        ;;
    stop) stop "$2" ;;
    env) client_env "$2" ;;
    play) play "$2" "$3" "${4:-}" ;;
    unplug) unplug "$2" ;;
    *)
        echo "usage: pulse.sh -- command args... | start DIR [--owner PID] | env DIR | play DIR FILE | unplug DIR | stop DIR" >&2
        exit 2
        ;;
esac
