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

pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT

# Xvfb picks a free display number and writes it to the given descriptor.
exec {fd}<> <(:)
Xvfb -displayfd "$fd" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
read -r -t 10 -u "$fd" display || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$display"

if [ "$tray" = 1 ]; then
    trayer --edge top --align right --widthtype pixel --width 200 --height 32 >/dev/null 2>&1 &
    pids+=($!)
    # The tray is usable once its manager selection has an owner.
    for _ in $(seq 100); do
        xprop -root _NET_SUPPORTING_WM_CHECK >/dev/null 2>&1 || true
        if xdpyinfo >/dev/null 2>&1 && xwininfo -root -tree 2>/dev/null | grep -qi 'trayer\|panel'; then break; fi
        sleep 0.05
    done
fi

"$@"
