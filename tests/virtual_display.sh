#!/usr/bin/env bash
# Runs a program on a virtual display of its own (Xvfb; Mesa's software
# OpenGL draws), so that window tests can run at the same time. The server
# picks a free display number itself (-displayfd) and holds it by its lock
# file; xvfb-run -a picks one by looking first, and two starting together
# can pick the same one. Ends the server it started when the program ends.
#
#   tests/virtual_display.sh PROGRAM [ARGUMENTS...]
set -euo pipefail
dir="$(mktemp -d "${TMPDIR:-/tmp}/korvel-display.XXXXXX")"
server=
finish() {
    if [ -n "$server" ]; then
        kill "$server" 2>/dev/null || true
        wait "$server" 2>/dev/null || true
    fi
    rm -rf "$dir"
}
trap finish EXIT

# Only this server's clients: a cookie in a file of our own, as xvfb-run
# sets one up. The server loads every cookie of the file at its start; the
# clients look theirs up by display number, added once the number is known.
cookie="$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')"
export XAUTHORITY="$dir/Xauthority"
: >"$XAUTHORITY"
xauth -q -f "$XAUTHORITY" add :0 . "$cookie"
Xvfb -displayfd 3 -auth "$XAUTHORITY" -nolisten tcp -screen 0 2560x1600x24 -noreset \
    3>"$dir/number" >"$dir/server.log" 2>&1 &
server=$!
# The number is written once the server accepts clients: within a minute
# even on a loaded machine.
for _ in $(seq 1200); do
    if grep -q '^[0-9][0-9]*$' "$dir/number" 2>/dev/null; then break; fi
    if ! kill -0 "$server" 2>/dev/null; then
        echo "virtual_display: Xvfb did not start:"; cat "$dir/server.log"; exit 1
    fi
    sleep 0.05
done
number="$(cat "$dir/number")"
if [ -z "$number" ]; then
    echo "virtual_display: Xvfb gave no display number within a minute"; cat "$dir/server.log"; exit 1
fi
xauth -q -f "$XAUTHORITY" add ":$number" . "$cookie"
export DISPLAY=":$number"
status=0
"$@" || status=$?
exit "$status"
