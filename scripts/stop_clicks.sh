#!/usr/bin/env bash
# Clicks at starts and stops, or at locates while playing, in the real
# window: Korvel on a private Xvfb display and a private PulseAudio server
# plays a video whose sound is a steady 440 Hz tone at -6 dBFS, started and
# stopped with Space; for locates, it plays on while an event is added at the
# playhead (key 1) and deleted (Delete), which locates to the playhead. The sink
# that plays (a null sink, or a combined sink on it, which cannot rewind) is
# recorded through its monitor with 200 ms fragments, the latency a desktop's
# own recorder runs at (10 ms fragments drive the sink to a latency no desktop
# runs at and hide late fades). Each start and stop is found in the recording,
# and the largest step between samples within 20 ms of it is set against the
# tone's own largest step; a step over 3 times that is a click. A locate is
# found where the tone dips under a third of its level for less than 10 ms
# (its fade out and the new place's ramp in); a longer silence inside a play
# is a dropout.
#
#   scripts/stop_clicks.sh BUILD_DIR OUT_DIR [CYCLES] [SINK] [BUSY] [USER] [MODE]
#
# CYCLES starts and stops (20 unless set); SINK null or combined (null unless
# set); BUSY processes spinning on Korvel's cores (0 unless set); USER plain
# runs Korvel as the account korveltest with no real-time limit (ulimit -r 0)
# rather than as the caller; MODE locates measures CYCLES locates in one play
# rather than starts and stops. DISPLAY_NUM picks the display (59 unless set).
# Needs Xvfb, xdotool, ffmpeg, pulseaudio and python3.
#
# MODE clicks takes no tone: the demo project ("Rainy Street", installed by a
# first start) plays from Space on the Settings tab, and its stop button is
# clicked with the real pointer (a move and a press and release in one
# xdotool call, so a loaded window reads them in one batch) GAP seconds after
# Sample Rate was changed (96000 and 48000 Hz by turns; GAP "none" changes no
# rate, GAP 0 clicks in the call that chose the rate). A click is taken when
# the recording falls silent within 15 s of it (the time is printed; the
# project's play ends by itself 18 s after it); one not taken is stopped with
# Space.
# Prints the clicks taken of CYCLES; needs no ffmpeg.
set -euo pipefail
build="$(realpath "$1")"; out="$(realpath -m "$2")"
cycles="${3:-20}"; sink="${4:-null}"; busy="${5:-0}"; who="${6:-caller}"; mode="${7:-stops}"
num="${DISPLAY_NUM:-59}"
korvel="$build/korvel"
pin="taskset -c 2-7"
mkdir -p "$out"
chmod 755 "$out"
source "$(dirname "$0")/private_session.sh"

# [SECTION] The stop button under a sample-rate change
if [ "$mode" = clicks ]; then
    gap="${GAP:-0.2}"
    [ "$who" = plain ] || who=root
    start_display_and_server
    chmod 777 "$out/pulse" "$out/pulse/pulse.sock"
    pactl load-module module-null-sink sink_name=out sink_properties=device.description=out >/dev/null
    pactl set-default-sink out
    home="$out/home"; docs="$home/Documents/Korvel"
    plain_account
    install_demo_once
    variant clicks
    for _ in $(seq "$busy"); do $pin sh -c 'while :; do :; done' & pids+=($!); done
    start_korvel "$docs/Projects/clicks/clicks.kvproj" korvel; playable
    taskset -a -p -c 2-7 "$(program)" >/dev/null
    # Where the default layout puts them on the 1600x900 display: the
    # Settings tab, the Sample Rate list and its 48000 and 96000 Hz entries,
    # and the transport's stop button.
    xdotool mousemove 1234 110 click 1; sleep 1
    parec -d out.monitor --format=s16le --rate=48000 --channels=1 --latency-msec=20 > "$out/clicks.raw" &
    pids+=($!)
    sleep 1
    # Sound in the last 0.3 s recorded.
    sounding() {
        # Off the loaded cores, ahead of the loops: a late look would read a
        # stop as late.
        taskset -c 0,1 nice -n -10 python3 - "$out/clicks.raw" <<'EOF'
import array, os, sys
size = os.path.getsize(sys.argv[1])
with open(sys.argv[1], "rb") as f:
    f.seek(max(0, size - 28800) & ~1)
    pcm = array.array("h", f.read())
sys.exit(0 if pcm and max(abs(v) for v in pcm) > 30 else 1)
EOF
    }
    load="$(cut -d' ' -f1 /proc/loadavg)"
    taken=0; rates=(287 247); late=()
    for k in $(seq "$cycles"); do
        xdotool mousemove 800 700; sleep 0.3
        xdotool key space; sleep 1.5
        if [ "$gap" = none ]; then
            xdotool mousemove 727 424 click 1
        else
            xdotool mousemove 918 200 click 1; sleep 0.4
            if [ "$gap" = 0 ]; then
                xdotool mousemove 918 "${rates[$((k % 2))]}" click 1 mousemove 727 424 click 1
            else
                xdotool mousemove 918 "${rates[$((k % 2))]}" click 1; sleep "$gap"
                xdotool mousemove 727 424 click 1
            fi
        fi
        # A loaded window reads the move, the press and the release a frame
        # each, seconds after they were made: silence is waited for.
        # The project's 20 s play ends by itself about 18 s after the click.
        clicked="$(date +%s.%N)"; silent=""
        while [ "$(echo "$(date +%s.%N) - $clicked < 15" | bc)" = 1 ]; do
            sleep 0.25
            if ! sounding; then silent="$(date +%s.%N)"; break; fi
        done
        if [ -z "$silent" ]; then
            echo "click $k not taken (sound 15 s after it)"
            xdotool mousemove 800 700 key space; sleep 3
        else
            taken=$((taken + 1))
            late+=("$(echo "$silent - $clicked" | bc)")
        fi
        # The change (and a Space's stop) over before the next play.
        sleep 1
    done
    echo "clicks ($who, $busy busy, load $load, gap $gap): $taken of $cycles stop clicks taken;" \
        "silent after (s): ${late[*]}"
    exit 0
fi

# [SECTION] The video and its project
$pin ffmpeg -nostdin -hide_banner -loglevel error -y \
    -f lavfi -i "color=c=0x202020:s=320x180:r=25:d=120" \
    -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=120,volume=4" \
    -map 0:v -map 1:a -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a pcm_s16le "$out/tone.mkv"
printf '{"format":"Korvel","version":5,"videoPath":"tone.mkv","totalDuration":120,"fps":25}\n' > "$out/tone.kvproj"
rm -f "$out/tone.kvproj.lock"
chmod -R a+rwX "$out"

# [SECTION] The display and the sound server
start_display_and_server
chmod 777 "$out/pulse" "$out/pulse/pulse.sock"
pactl load-module module-null-sink sink_name=out sink_properties=device.description=out >/dev/null
pactl set-default-sink out
if [ "$sink" = combined ]; then
    pactl load-module module-combine-sink sink_name=both slaves=out sink_properties=device.description=both >/dev/null
    pactl set-default-sink both
fi
for _ in $(seq "$busy"); do $pin sh -c 'while :; do :; done' & pids+=($!); done

# [SECTION] The plays
run=(env HOME="$out/home" XDG_RUNTIME_DIR="$out/home" XDG_CONFIG_HOME="$out/home/config" XDG_DATA_HOME="$out/home/data")
if [ "$who" = plain ]; then
    chown -R korveltest "$out/home"
    (cd "$out" && exec $pin runuser -u korveltest -- bash -c 'ulimit -r 0; exec "$@"' _ "${run[@]}" \
        "$korvel" "$out/tone.kvproj") > "$out/korvel.log" 2>&1 &
else
    (cd "$out" && exec $pin "${run[@]}" "$korvel" "$out/tone.kvproj") > "$out/korvel.log" 2>&1 &
fi
app=$!
for _ in $(seq 150); do grep -q "reference audio" "$out/korvel.log" && break; sleep 0.2; done
sleep 3
${RECORDER:-} parec -d out.monitor --latency-msec=200 --format=float32le --rate=48000 --channels=1 --raw > "$out/rec.raw" &
rec=$!
# A loaded window takes the last Space late: the recording runs on until it has.
sleep 3
xdotool mousemove 800 700; sleep 0.3
load="$(cut -d' ' -f1 /proc/loadavg)"
if [ "$mode" = locates ]; then
    xdotool key space; sleep 1.2
    for _ in $(seq "$cycles"); do
        xdotool key 1; sleep 0.3
        xdotool key Delete; sleep 0.9
    done
    xdotool key space
else
    for _ in $(seq "$cycles"); do
        xdotool key space; sleep 1.2
        xdotool key space; sleep 0.8
    done
fi
# A loaded window takes the last Space late: the recording runs on until it has.
sleep 3
kill -INT "$rec"; wait "$rec" 2>/dev/null || true

# [SECTION] The analysis
python3 - "$out/rec.raw" "$sink" "$who" "$busy" "$load" "$mode" <<'EOF'
import array, math, statistics, sys
pcm = array.array("f"); pcm.frombytes(open(sys.argv[1], "rb").read())
B = 48  # 1 ms
level = [max(abs(v) for v in pcm[i:i + B]) for i in range(0, len(pcm) - B, B)]
tone = statistics.median([m for m in level if m > 0.02] or [0.0])
on = [m > tone / 3 for m in level]
# A run of sound or of silence shorter than 100 ms is no start or stop.
# A silence shorter than 400 ms inside a play is a dropout (the stops last
# 800 ms): its edges are no start or stop, and it is counted apart.
runs, k = [], 0
while k < len(on):
    j = k
    while j < len(on) and on[j] == on[k]: j += 1
    runs.append((k, j, on[k]))
    k = j
inside = [(k, j) for n, (k, j, sound) in enumerate(runs) if not sound and 0 < n < len(runs) - 1 and j - k < 400]
# While locating, a dip under 10 ms is a locate's fade and ramp (a cut one
# is shorter still), unless the sound comes back in a step: a locate's new
# place ramps in, so that is a gap, a dropout, as a longer dip is.
def back(ms):
    span = pcm[(ms - 1) * B:(ms + 1) * B]  # not the dip's own start, 1 ms before it at least
    return max(abs(b - a) for a, b in zip(span, span[1:]))
toneStep = 2 * math.pi * 440 / 48000 * tone
locates = [(k, j) for k, j in inside if sys.argv[6] == "locates" and j - k < 10 and back(j) <= 3 * toneStep]
gaps = [(k, j) for k, j in inside if (k, j) not in locates]
inGap = set(m for k, j in gaps + locates for m in (k, j))
edges = [(k, sound) for k, j, sound in runs if j - k >= 100 and k > 0 and k not in inGap]
# The tone's own largest step, taken in the steady part after each edge: the
# median over the edges, so that a dropout in one is not taken for the tone.
steady = [max(abs(pcm[i + 1] - pcm[i]) for i in range((s + 300) * B, (s + 600) * B)) for s, sound in edges
          if sound and (s + 600) * B < len(pcm)]
own = statistics.median(steady) if steady else 0.06 * tone
def step(ms):
    span = pcm[max(1, (ms - 20) * B):(ms + 20) * B]
    return max(abs(b - a) for a, b in zip(span, span[1:]))
starts = [step(ms) / own for ms, sound in edges if sound]
stops = [step(ms) / own for ms, sound in edges if not sound]
located = [max(step(k), step(j)) / own for k, j in locates]
print("sink %s, %s, %s busy, load %s: tone %.3f, its own step %.4f; %d dropouts in the plays" % (
    sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5], tone, own, len(gaps)))
for name, steps in (("starts", starts), ("stops", stops)) + ((("locates", located),) if sys.argv[6] == "locates" else ()):
    print("%s: %d found, %d with a step over 3 times the tone's own; largest %.2f times" % (
        name, len(steps), sum(s > 3 for s in steps), max(steps) if steps else 0))
EOF
