#!/usr/bin/env bash
# A Clip's and a Bed's library files out of reach in the real window: Korvel
# on a private Xvfb display and a private PulseAudio server, driven with
# xdotool. A fresh home installs the demo content; the demo project is
# opened with every event unlocked, built with B and
# saved (before.kvproj). Then, opened again with every event unlocked, both
# demo library folders are taken away as HOW says, B, saved (gone.kvproj,
# the footer as gone_footer_<n>.xwd); the folders put back in the same window,
# the library tab and its card shot as often as xwd can (card_<n>.xwd), B,
# saved (back.kvproj). Prints the Clip's and the Bed's layers as each file
# holds them.
#
#   scripts/out_of_reach.sh BUILD_DIR OUT_DIR [HOW]
#
# HOW: emptied (an empty folder left in each place, as an unmounted drive
# leaves its mount point; the default), moved, or unreadable (every file of
# both folders without read permission: only a plain user sees this, so it
# needs USER_KIND=plain). USER_KIND=plain runs Korvel as the account
# korveltest with no real-time limit (ulimit -r 0). DISPLAY_NUM picks the
# display (61 unless set). Needs Xvfb, xdotool, xwd, pulseaudio and
# python3. Ends only the processes it started, by their ids.
set -euo pipefail
build="$(realpath "$1")"; out="$(realpath -m "$2")"; how="${3:-emptied}"
num="${DISPLAY_NUM:-61}"; who="${USER_KIND:-root}"
source "$(dirname "$0")/private_session.sh"

start_display_and_server
chmod 777 "$out/pulse" "$out/pulse/pulse.sock"
pactl load-module module-null-sink sink_name=out sink_properties=device.description=out >/dev/null
pactl set-default-sink out

home="$out/home"
docs="$home/Documents/Korvel"
project="$docs/Projects/Rainy Street/Rainy Street.kvproj"
libs=("$docs/Libraries/Demo Effects" "$docs/Libraries/Demo Ambiences")
log="$out/korvel.log"
run=(env HOME="$home" XDG_RUNTIME_DIR="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data"
     KV_RENDER_TIMING=1)
start() {
    : > "$log"
    if [ "$who" = plain ]; then
        chown -R korveltest "$out/home"
        (cd "$out" && exec runuser -u korveltest -- bash -c 'ulimit -r 0; exec "$@"' _ "${run[@]}" \
            "$build/korvel" ${1:+"$1"}) > "$log" 2>&1 &
    else
        (cd "$out" && exec "${run[@]}" "$build/korvel" ${1:+"$1"}) > "$log" 2>&1 &
    fi
    app=$!
    for _ in $(seq 300); do grep -q "First frame drawn" "$log" 2>/dev/null && break; sleep 0.1; done
}
jobs_ended() { grep -c RenderTiming "$log" || true; }
wait_job() {  # until more than $1 jobs have ended
    for _ in $(seq 1200); do [ "$(jobs_ended)" -gt "$1" ] && return 0; sleep 0.1; done
    echo "no build ended" >&2; return 1
}
save_as() {  # Ctrl+S, waits for the file to change, keeps a copy as $1
    local before; before="$(stat -c %Y.%s "$project")"
    xdotool key ctrl+s
    for _ in $(seq 300); do [ "$(stat -c %Y.%s "$project")" != "$before" ] && break; sleep 0.1; done
    sleep 1; cp "$project" "$out/$1"
}
shots() {  # the window twice a second for 4 s
    for n in $(seq 8); do xwd -root -silent > "$out/$1_$n.xwd"; sleep 0.5; done
}
key_in_timeline() { xdotool mousemove 800 800; sleep 0.3; xdotool key "$1"; }
take_away() {
    for lib in "${libs[@]}"; do
        case "$how" in
            emptied) mv "$lib" "$lib.away"; mkdir "$lib" ;;
            moved) mv "$lib" "$lib.away" ;;
            unreadable) find "$lib" -type f -exec chmod 000 {} + ;;
        esac
    done
}
bring_back() {
    for lib in "${libs[@]}"; do
        case "$how" in
            emptied) rmdir "$lib"; mv "$lib.away" "$lib" ;;
            moved) mv "$lib.away" "$lib" ;;
            unreadable) find "$lib" -type f -exec chmod 644 {} + ;;
        esac
    done
}
layers() {  # the Clip's and the Bed's layers as the file holds them
    python3 - "$out/$1" <<'EOF'
import json, os, sys
p = json.load(open(sys.argv[1]))
kinds = {5: "Clip", 6: "Bed"}
for i, e in enumerate(p["events"]):
    kind = kinds.get(e.get("shape"))
    if not kind: continue
    for r in p["results"]:
        if r["eventIdx"] != i: continue
        print(f"  {os.path.basename(sys.argv[1])} {kind} event {i}: {r['name']!r} file {os.path.basename(r['filepath'])}"
              f" id {r.get('fileId', '')} dur {r['duration']:.4f} normGain {r.get('normGain', 1.0)}"
              f" stereo {r.get('stereo', False)} fillChunks {len(r.get('fillChunks', []))}")
EOF
}

# [SECTION] The demo installed and built
unlock_file() {  # every event of the saved project unlocked (a build locks what it built)
    python3 - "$project" <<'EOF'
import json, sys
p = json.load(open(sys.argv[1]))
for e in p["events"]: e["locked"] = False
json.dump(p, open(sys.argv[1], "w"), indent=1)
EOF
}
open_project() {
    start "$project"
    playable
}
start ""
for _ in $(seq 300); do [ -f "$project" ] && break; sleep 0.1; done
sleep 2
finish
unlock_file
open_project
key_in_timeline b
wait_job 0
save_as before.kvproj
layers before.kvproj
finish

# [SECTION] The folders taken away: B with every event unlocked
unlock_file
open_project
take_away
sleep 6  # one folder check
key_in_timeline b
wait_job 0
shots gone_footer
save_as gone.kvproj
layers gone.kvproj

# [SECTION] The folders back, in the same window: the card, then B
bring_back
t0=$(date +%s.%N)
xdotool mousemove 785 110 click 1  # the Library tab (the window as it opens on 1600x900)
shots card
echo "card shots until $(python3 -c "import sys,time; print(round(time.time()-float(sys.argv[1]),1))" "$t0") s after the return"
key_in_timeline b
wait_job 1
save_as back.kvproj
layers back.kvproj
finish
