#!/usr/bin/env bash
# Runs a command on a private headless X display, optionally with a tray host, and tears down
# exactly the processes it started.
#   desktop.sh [--tray] -- command args...
set -euo pipefail

tray=0
while [ $# -gt 0 ]; do
    case "$1" in
        --tray) tray=1; shift ;;
        --) shift; break ;;
        *) break ;;
    esac
done

# The program under test must not reach a compositor of the session the tests were started from:
# the one display is this private one (tests/support/sway.sh, run inside, adds its own compositor).
unset WAYLAND_DISPLAY SWAYSOCK
export XDG_SESSION_TYPE=x11

pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT

# Xvfb picks a free display number and writes it to the given descriptor. Without -noreset it
# resets itself whenever its last client disconnects, and a program that connects in that moment
# is refused ("could not connect to display"): a test that starts the program again and again,
# with nothing else connected in between, met that about once in six runs.
exec {fd}<> <(:)
Xvfb -displayfd "$fd" -screen 0 1280x800x24 -nolisten tcp -noreset >/dev/null 2>&1 &
pids+=($!)
read -r -t 60 -u "$fd" display || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$display"

if [ "$tray" = 1 ]; then
    start_tray() {
        trayer --edge top --align right --widthtype pixel --width 200 --height 32 >/dev/null 2>&1 &
        tray_pid=$!
        pids+=("$tray_pid")
    }
    start_tray
    # The tray is usable once its window is up. On a loaded machine that can take seconds, and a
    # tray host that died on the way is started again: without one the program under test stops
    # at its "no system tray" message instead.
    tray_up=0 deadline=$((SECONDS + 60))
    while [ "$SECONDS" -lt "$deadline" ]; do
        if xwininfo -root -tree 2>/dev/null | grep -qi 'trayer\|panel'; then tray_up=1; break; fi
        kill -0 "$tray_pid" 2>/dev/null || start_tray
        sleep 0.1
    done
    [ "$tray_up" = 1 ] || { echo "the tray host did not start" >&2; exit 1; }
fi

"$@"
