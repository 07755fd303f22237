#!/usr/bin/env bash
# The keyboard hook's check under Wine (see wine_backend_check.sh), and that the hook's watchdog
# stayed calm. Exits 77 (skipped) when Wine is missing.
#   wine_hook_check.sh <platform source dir> <this test's source dir> <output dir>
set -euo pipefail
out=$3
"$2/wine_backend_check.sh" "$1" "$2" "$out" hook
# The hook stayed quiet for seconds while the handler was busy, with no key held: that is no
# lost hook, and the watchdog must not take it for one.
if grep -q "installed again" "$out/check.log"; then
    echo "FAILED: the watchdog installed a hook again that had not been lost" >&2
    exit 1
fi
