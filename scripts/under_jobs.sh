#!/usr/bin/env bash
# What the window does with the designer's input while a job holds it, and
# what the first open of a project in a fresh home scans: Korvel's real
# window on a private display and sound server, driven with xdotool. A fresh
# home installs the demo content; each case starts from a copy of the demo
# project ("Rainy Street") in a folder of its own:
#   undo     the project started with BUSY busy loops on the window's cores
#            (30 unless set, on CORES, 6,7 unless set, where the window is
#            moved as it starts), Ctrl+Z five times as soon as the window first
#            draws, while "Loading audio..." runs; the window is shot every
#            0.5 s for 30 s and more after the keys (undo_<n>.png), its footer
#            showing how they were answered
#   folders  the project's file naming two library folders that no palette
#            holds (copies of the demo's, beside the project), opened in a
#            home of its own with nothing installed; the log's scans and the
#            palettes written show whether both folders were scanned
#   launcher the demo project opened once and closed, so that it heads the
#            launcher's recent list; then five times: Korvel started with no
#            project, moved with BUSY busy loops onto CORES, and the first
#            recent card double-clicked (120 ms between the clicks); a lock
#            written for the project is an open
#   rate     on the Settings tab: Space, 2 s of play, Sample Rate > 96000 Hz
#            and Space in one xdotool call (under "Changing sample rate...");
#            then Space, 2 s of play and Sample Rate > 44100 Hz while it plays
#            on. The sink's monitor is recorded; the window is shot after the
#            first change (rate_stop_<k>.png: stopped, where it was heard)
#            and before and after the second (rate_play_<k>.png: the time
#            shown goes on with the clock, no jump)
# Prints what each case shows.
#
#   scripts/under_jobs.sh BUILD_DIR OUT_DIR
#
# CASES picks the cases (all unless set); DISPLAY_NUM the display (110 unless
# set); WHO=plain runs Korvel as the account korveltest with no real-time
# limit (ulimit -r 0), as a designer runs it. Ends only the processes it
# started, by their ids. Needs Xvfb, xdotool, ffmpeg, pulseaudio and python3.
set -euo pipefail
build="$(realpath "$1")"; out="$(realpath -m "$2")"
num="${DISPLAY_NUM:-110}"; cases="${CASES:-undo folders rate launcher}"; busy="${BUSY:-30}"
cores="${CORES:-6,7}"
who="${WHO:-caller}"; [ "$who" = plain ] || who=root
korvel="$build/korvel"
mkdir -p "$out"
[ "$who" != plain ] || chmod 755 "$out"
source "$(dirname "$0")/private_session.sh"

# [SECTION] The display and the sound server
start_display_and_server
chmod 777 "$out/pulse" "$out/pulse/pulse.sock"
pactl load-module module-null-sink sink_name=out sink_properties=device.description=out >/dev/null
pactl set-default-sink out

# [SECTION] Driving the window
# Where the default layout puts the Settings tab, the Sample Rate list and
# its entries once opened, and the launcher's first recent card, on a
# 1600x900 display.
settings_x=1234; settings_y=110
card_x=799; card_y=344
rate_x=918; rate_y_combo=200; rate_44100_y=228; rate_48000_y=247; rate_96000_y=287
home="$out/home"
docs="$home/Documents/Korvel"
log=""
plain_account
shot() { ffmpeg -v error -y -f x11grab -video_size 1600x900 -i "$DISPLAY" -frames:v 1 "$out/$1.png"; }
# A shot quick enough to take between two presses, as $out/NAME.xwd.
quick() { xwd -root -silent > "$out/$1.xwd"; }
# Busy loops on the cores the window runs on, ended by their ids.
spinners=()
spin() {
    for _ in $(seq "$busy"); do taskset -c "$cores" sh -c 'while :; do :; done' & spinners+=($!); pids+=($!); done
}
# The window's own threads onto those cores.
pin_window() { taskset -a -p -c "$cores" "$(program)" >/dev/null; }
unspin() { for p in "${spinners[@]}"; do kill "$p" 2>/dev/null || true; done; spinners=(); }

# The median and the longest time between frames since SINCE (a wall-clock
# time), from the frame stamps a log of KV_LIVE_TRACE holds.
frame_lengths() {
    python3 - "$1" "$2" <<'EOF'
import sys
since = float(sys.argv[2])
stamps = []
for line in open(sys.argv[1], errors="replace"):
    part = line.split()
    if len(part) == 3 and part[0] == "[LiveTrace]" and part[2] == "begun" and float(part[1]) >= since:
        stamps.append(float(part[1]))
gaps = sorted(b - a for a, b in zip(stamps, stamps[1:]))
print("%.2f/%.2f" % (gaps[len(gaps) // 2], gaps[-1]) if gaps else "-")
EOF
}

# [SECTION] The demo content
install_demo_once

# [SECTION] The cases
for c in $cases; do
    case "$c" in
    undo)
        variant undo
        spin
        start_korvel "$docs/Projects/undo/undo.kvproj" undo
        pin_window
        xdotool mousemove 800 700
        for _ in 1 2 3 4 5; do xdotool key ctrl+z; sleep 0.15; done
        for n in $(seq 0 59); do quick "undo_$n"; sleep 0.5; done
        unspin
        playable
        finish
        for f in "$out"/undo_*.xwd; do ffmpeg -v error -y -i "$f" "${f%.xwd}.png" && rm -f "$f"; done
        echo "undo ($who): the footer after the keys in $out/undo_*.png"
        ;;
    folders)
        variant folders
        project="$docs/Projects/folders/folders.kvproj"
        libs="$out/libraries"
        rm -rf "$libs"; mkdir -p "$libs"
        cp -r "$docs/Libraries/Demo Effects" "$libs/First Effects"
        cp -r "$docs/Libraries/Demo Ambiences" "$libs/Second Ambiences"
        [ "$who" != plain ] || chown -R korveltest "$libs" "$docs/Projects/folders"
        python3 - "$project" "$libs/First Effects" "$libs/Second Ambiences" <<'EOF'
import json, sys
path = sys.argv[1]
project = json.load(open(path))
project["libraryPaths"] = sys.argv[2:]
json.dump(project, open(path, "w"), indent=2)
EOF
        # A home of its own: no palette holds any folder yet.
        kept_home="$home"; home="$out/fresh_home"
        rm -rf "${home:?}"; mkdir -p "$home"
        start_korvel "$project" folders; playable
        for _ in $(seq 120); do
            ls "$home/data/Korvel/" 2>/dev/null | grep -q "Second Ambiences" && break
            sleep 0.5
        done
        sleep 1
        palettes="$(ls "$home/data/Korvel/" 2>/dev/null | grep '\.kvlib$' | tr '\n' ',' | sed 's/,$//' || true)"
        finish
        home="$kept_home"
        echo "folders ($who): palettes after the first open: [$palettes]"
        ;;
    rate)
        variant rate
        start_korvel "$docs/Projects/rate/rate.kvproj" rate; playable
        xdotool mousemove "$settings_x" "$settings_y" click 1; sleep 1
        parec -d out.monitor --format=s16le --rate=48000 --channels=1 --latency-msec=20 > "$out/rate.raw" &
        recorder=$!; pids+=($recorder)
        t0="$(date +%s.%N)"
        sleep 0.5
        xdotool mousemove 800 700; sleep 0.3
        presses=()
        # 48000 -> 96000 Hz with Space under the change.
        xdotool key space; presses+=("start $(date +%s.%N)")
        sleep 2
        xdotool mousemove "$rate_x" "$rate_y_combo" click 1; sleep 0.4
        xdotool mousemove "$rate_x" "$rate_96000_y" click 1 key space; presses+=("stop $(date +%s.%N)")
        for k in 1 2 3; do sleep 0.5; quick "rate_stop_$k"; done
        # 96000 -> 44100 Hz while it plays on: the time shown before and after.
        xdotool mousemove 800 700; sleep 0.3
        xdotool key space; presses+=("start $(date +%s.%N)")
        sleep 2
        xdotool mousemove "$rate_x" "$rate_y_combo" click 1; sleep 0.4
        quick rate_play_0; shots=("0 $(date +%s.%N)")
        xdotool mousemove "$rate_x" "$rate_44100_y" click 1
        for k in 1 2 3 4; do sleep 0.3; quick "rate_play_$k"; shots+=("$k $(date +%s.%N)"); done
        xdotool mousemove 800 700 key space; presses+=("stop $(date +%s.%N)")
        sleep 1
        kill "$recorder" 2>/dev/null || true; wait "$recorder" 2>/dev/null || true
        finish
        for f in "$out"/rate_*.xwd; do ffmpeg -v error -y -i "$f" "${f%.xwd}.png" && rm -f "$f"; done
        echo "rate ($who): sound heard against the presses (seconds from the recording's start); the" \
            "transport's time in rate_stop_<k>.png after the Space under the change, and in" \
            "rate_play_<k>.png, shot at:"
        for s in "${shots[@]}"; do set -- $s; echo "    rate_play_$1 at $(echo "$2 - $t0" | bc)"; done
        python3 - "$out/rate.raw" "$t0" "${presses[@]}" <<'EOF'
import struct, sys
raw = open(sys.argv[1], "rb").read()
t0 = float(sys.argv[2])
samples = struct.unpack("<%dh" % (len(raw) // 2), raw[: len(raw) // 2 * 2])
step = 960  # 20 ms at 48 kHz
loud = []
for i in range(0, len(samples) - step, step):
    block = samples[i : i + step]
    loud.append(sum(abs(x) for x in block) / step > 30)
# Runs of sound and of silence, from the recording's start.
runs, start = [], 0
for i in range(1, len(loud) + 1):
    if i == len(loud) or loud[i] != loud[start]:
        runs.append(("sound" if loud[start] else "silence", start * 0.02, i * 0.02))
        start = i
for kind, a, b in runs:
    print("    %-7s %6.2f - %6.2f (%.2f s)" % (kind, a, b, b - a))
for press in sys.argv[3:]:
    what, when = press.split()
    print("    Space (%s) at %6.2f" % (what, float(when) - t0))
EOF
        ;;
    launcher)
        # The project in the recent list: opened once and closed. The frames'
        # stamps tell how long the frames were.
        export KV_LIVE_TRACE=1
        variant launcher
        start_korvel "$docs/Projects/launcher/launcher.kvproj" launcher_first; playable
        finish
        lock="$docs/Projects/launcher/launcher.kvproj.lock"
        rm -f "$lock"
        opened=0; tries=0; frames=""
        for round in 1 2 3 4 5; do
            start_korvel "" "launcher_$round"; sleep 2
            [ "$round" != 1 ] || shot launcher
            pin_window; spin; since="$(date +%s.%N)"; sleep 2
            tries=$((tries + 1))
            xdotool mousemove "$card_x" "$card_y"; sleep 1
            xdotool click --repeat 2 --delay 120 1
            # An open writes the project's lock: waited for through four
            # frames of up to 5 s (press, release, press, release) and the open.
            for _ in $(seq 120); do [ -f "$lock" ] && break; sleep 0.25; done
            if [ -f "$lock" ]; then opened=$((opened + 1)); fi
            frames="$frames $(frame_lengths "$log" "$since")"
            unspin
            finish
            rm -f "$lock"
        done
        echo "launcher ($who, $busy busy loops on $cores): the first recent card opened $opened of $tries" \
            "double clicks; frame lengths beside the loops (median/longest, s):$frames"
        ;;
    *) echo "[under_jobs] unknown case: $c" >&2 ;;
    esac
done
