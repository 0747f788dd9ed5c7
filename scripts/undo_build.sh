#!/usr/bin/env bash
# What plays after the first build is taken back: Korvel's real window on a
# private display and sound server, on a copy of the demo project ("Rainy
# Street") with its layers taken out (never built) and without its Clips and
# Beds (which take theirs at the open). B builds it; once the
# build has ended, Ctrl+Z takes it back and Space plays from the start. The
# null sink is recorded through its monitor for the play, and its level
# printed: an undone build must leave silence. The window is kept as
# undone.png. A last case plays the build itself (B, Space), to show the
# recording hears what the window plays.
#
#   scripts/undo_build.sh BUILD_DIR OUT_DIR
#
# WHO=plain runs Korvel as the account korveltest with no real-time limit
# (ulimit -r 0). DISPLAY_NUM picks the display (121 unless set). Ends only
# the processes it started, by their ids. Needs Xvfb, xdotool, pulseaudio,
# sox and python3.
set -euo pipefail
build="$(realpath "$1")"; out="$(realpath -m "$2")"
num="${DISPLAY_NUM:-121}"; who="${WHO:-caller}"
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
export KV_RENDER_TIMING=1

# The demo's events unlocked and without layers, its Clips and Beds left
# out: a project never built.
unbuilt() {
    variant "$1"
    python3 - "$docs/Projects/$1/$1.kvproj" <<'EOF'
import json, sys
path = sys.argv[1]
project = json.load(open(path))
project["results"] = []
# Clips and Beds take their layers at the open, without a build.
project["events"] = [e for e in project["events"] if e.get("shape") not in (5, 6)]
for event in project["events"]:
    event["locked"] = False
json.dump(project, open(path, "w"), indent=1)
EOF
    [ "$who" != plain ] || chown -R korveltest "$docs"
}

# Seconds of the monitor while the window plays, as its RMS level.
record_play() {
    parecord --device=out.monitor --file-format=wav "$out/$1.wav" & local rec=$!
    pids+=($rec)
    xdotool key space; sleep 4; xdotool key space; sleep 0.5
    kill "$rec" 2>/dev/null || true; wait "$rec" 2>/dev/null || true
    sox "$out/$1.wav" -n stat 2>&1 | awk -v c="$1" '/RMS     amplitude/ {print c ": RMS " $3}'
}

for case in undone built; do
    unbuilt "$case"
    start_korvel "$docs/Projects/$case/$case.kvproj" "$case"
    playable
    xdotool search --sync --name Korvel windowactivate --sync 2>/dev/null || true
    xdotool key b
    # The build's end, as its timing line in the log says it.
    for _ in $(seq 600); do grep -q RenderTiming "$log" && break; sleep 0.1; done
    sleep 2
    if [ "$case" = undone ]; then
        xdotool key ctrl+z; sleep 1
        import -window root "$out/undone.png" 2>/dev/null || true
    fi
    xdotool key Home; sleep 0.3
    record_play "$case"
    finish
done
