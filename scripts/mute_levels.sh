#!/usr/bin/env bash
# A mute kept over a save and a reopen, in the real window: Korvel on a
# private display and sound server, on a copy of the demo project ("Rainy
# Street"). The window plays its first seconds (recorded through the null
# sink's monitor); the Nth event is selected (Down N times), muted (M) and
# the seconds played again, saved (Ctrl+S) and the window closed; reopened,
# played, the same event unmuted and played once more. A mute that levels
# the mix one way live and another way at the open gives the muted plays,
# or the plays before the mute and after the unmute, different levels; the
# four RMS levels are printed, with the mutes the saved file held.
#
#   scripts/mute_levels.sh BUILD_DIR OUT_DIR [N...]
#
# N defaults to "1 2 3". WHO=plain runs Korvel as the account korveltest
# with no real-time limit (ulimit -r 0). DISPLAY_NUM picks the display (122
# unless set). Ends only the processes it started, by their ids. Needs Xvfb,
# xdotool, pulseaudio, sox and python3.
set -euo pipefail
build="$(realpath "$1")"; out="$(realpath -m "$2")"; shift 2
which=("${@:-1 2 3}"); [ $# -gt 0 ] || which=(1 2 3)
num="${DISPLAY_NUM:-122}"; who="${WHO:-caller}"
korvel="$build/korvel"
mkdir -p "$out"
[ "$who" != plain ] || chmod 755 "$out"
source "$(dirname "$0")/private_session.sh"

start_display_and_server
chmod 777 "$out/pulse" "$out/pulse/pulse.sock"
pactl load-module module-null-sink sink_name=out sink_properties=device.description=out >/dev/null
pactl set-default-sink out
plain_account
home="$out/home"; docs="$home/Documents/Korvel"
install_demo_once

# The first six seconds of the play from the start, recorded through the
# monitor from the first sound on (so the key's moment does not count), as
# an RMS level.
record_play() {
    xdotool key Home; sleep 0.5
    parecord --device=out.monitor --file-format=wav "$out/$1.wav" & local rec=$!
    pids+=($rec)
    sleep 0.3; xdotool key space; sleep 8; xdotool key space; sleep 0.5
    kill "$rec" 2>/dev/null || true; wait "$rec" 2>/dev/null || true
    sox "$out/$1.wav" "$out/$1-cut.wav" silence 1 0.0005 -80d trim 0 6
    sox "$out/$1-cut.wav" -n stat 2>&1 | awk '/RMS     amplitude/ {print $3}'
}
open_window() {
    start_korvel "$project" "$1"
    playable
    xdotool search --sync --name Korvel windowactivate --sync 2>/dev/null || true
    sleep 0.5
}
select_event() { for _ in $(seq "$1"); do xdotool key Down; sleep 0.2; done; }
muted_flag() {
    python3 - "$project" "$1" <<'EOF'
import json, sys
events = json.load(open(sys.argv[1]))["events"]
print(sum(1 for e in events if e.get("muted")), "muted in the saved file")
EOF
}

printf '%-6s %-10s %-10s %-10s %-10s %s\n' event before muted reopened unmuted saved
for n in "${which[@]}"; do
    variant "mute$n"
    project="$docs/Projects/mute$n/mute$n.kvproj"
    [ "$who" != plain ] || chown -R korveltest "$docs"
    open_window "mute$n-first"
    before="$(record_play "mute$n-before")"
    select_event "$n"; xdotool key m; sleep 0.5
    muted="$(record_play "mute$n-muted")"
    stamp="$(stat -c %Y.%s "$project")"
    xdotool key ctrl+s
    for _ in $(seq 100); do [ "$(stat -c %Y.%s "$project")" != "$stamp" ] && break; sleep 0.1; done
    sleep 1
    saved="$(muted_flag "$n")"
    finish
    open_window "mute$n-again"
    reopened="$(record_play "mute$n-reopened")"
    select_event "$n"; xdotool key m; sleep 0.5
    after="$(record_play "mute$n-unmuted")"
    finish
    printf '%-6s %-10s %-10s %-10s %-10s %s\n' "$n" "$before" "$muted" "$reopened" "$after" "$saved"
done
