#!/usr/bin/env bash
# Runs a command beside a private headless sway (a real wlroots compositor: no screen, no input
# devices, one virtual output), and stops exactly the compositor it started.
#   sway.sh -- command args...
# The command sees WAYLAND_DISPLAY (the compositor's socket as a full path) and SWAYSOCK (its
# IPC socket, for swaymsg). Without sway the command runs anyway, without WAYLAND_DISPLAY, and
# tests that need it skip saying why.
set -euo pipefail

[ "${1:-}" = "--" ] && shift

if ! command -v sway >/dev/null; then
    unset WAYLAND_DISPLAY SWAYSOCK
    exec "$@"
fi

dir=$(mktemp -d /tmp/talvoro-sway.XXXXXX)
runtime="$dir/runtime"
mkdir -m 700 "$runtime"
cat >"$dir/config" <<'CONFIG'
output HEADLESS-1 resolution 1280x800 position 0 0
xwayland disable
default_border none
CONFIG

# sway refuses to run as root (it could not give up privileges it never needed): there it runs
# as nobody, whose socket root's clients still reach.
run_as=()
if [ "$(id -u)" = 0 ]; then
    chown -R nobody "$dir"
    chmod 755 "$dir"
    run_as=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
fi

sway_pid=
cleanup() {
    if [ -n "$sway_pid" ]; then
        kill "$sway_pid" 2>/dev/null || true
        wait "$sway_pid" 2>/dev/null || true
    fi
    rm -rf "$dir"
}
trap cleanup EXIT

# No GPU and no devices: the pixman renderer on the headless backend.
env -i PATH="$PATH" HOME="$dir" XDG_RUNTIME_DIR="$runtime" WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 \
    WLR_RENDERER=pixman "${run_as[@]}" sway -c "$dir/config" >"$dir/sway.log" 2>&1 &
sway_pid=$!

deadline=$((SECONDS + 30))
socket= ipc=
while [ "$SECONDS" -lt "$deadline" ]; do
    socket=$(find "$runtime" -maxdepth 1 -name 'wayland-*' -type s 2>/dev/null | head -n1)
    ipc=$(find "$runtime" -maxdepth 1 -name 'sway-ipc.*' -type s 2>/dev/null | head -n1)
    [ -n "$socket" ] && [ -n "$ipc" ] && break
    kill -0 "$sway_pid" 2>/dev/null || { echo "sway did not start:" >&2; cat "$dir/sway.log" >&2; exit 1; }
    sleep 0.1
done
[ -n "$socket" ] && [ -n "$ipc" ] || { echo "sway did not open its sockets" >&2; cat "$dir/sway.log" >&2; exit 1; }

export WAYLAND_DISPLAY="$socket" SWAYSOCK="$ipc"
status=0
"$@" || status=$?
exit "$status"
