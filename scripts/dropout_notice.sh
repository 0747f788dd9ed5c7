#!/usr/bin/env bash
# The dropout notice against the silences it tells of: Korvel's real window on
# a private display and sound server plays a project whose video sound is a
# steady tone; the Korvel process is stopped (SIGSTOP) for a few hundred
# milliseconds several times, long enough for the server to run dry, while the
# sink's monitor is recorded. Every run of exact zeros in the recording is a
# gap heard; the notice's lines in Korvel's log (the footer's text) say how
# many gaps and how much was lost, told after each gap.
# The recording holds a little more silence than a device plays: when the
# stream runs again the server takes back the silence its sink had mixed
# ahead and mixes the stream there instead, but the monitor has passed that
# silence on already. The server runs at debug level so that its log says how
# much it took back after each gap ("rewound_ms"); "device_ms" is the
# recording's silence less that, what the notice is judged against (within
# 25 % or 50 ms, and as many dropouts as gaps). Prints one JSON line.
#   scripts/dropout_notice.sh BUILD_DIR OUT_DIR [STOPS_MS] [BUSY]
# STOPS_MS is a list of stop lengths ("300 400 500 450 350" unless set), BUSY
# busy loops beside (4 unless set). Run it as the user to measure (as a plain
# user: `ulimit -r 0` first). The Mixer tab and the play button are clicked
# where the default layout puts them on a 1600x900 display. Needs Xvfb,
# xdotool, ffmpeg, pulseaudio, parec and python3, and BUILD_DIR's
# bench/korvel_output_soak (which reads the recording). Ends only what it
# started, by its id.
set -euo pipefail
build="$(realpath "$1")"; out="$(realpath -m "$2")"
stops="${3:-300 400 500 450 350}"; busy="${4:-4}"; num="${DISPLAY_NUM:-73}"
source "$(dirname "$0")/private_session.sh"
export HOME="$out/home" XDG_CONFIG_HOME="$out/home/.config" XDG_DATA_HOME="$out/home/.local/share"
korvel=""

ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "color=c=0x202020:s=640x360:r=25:d=60" \
    -f lavfi -i "aevalsrc=0.5*sin(2*PI*440*t):s=48000:c=stereo:d=60" \
    -map 0:v -map 1:a -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -b:a 192k "$out/tone.mp4"
printf '{"format":"Korvel","version":5,"videoPath":"tone.mp4","totalDuration":60,"fps":25}\n' > "$out/tone.kvproj"
rm -f "$out/tone.kvproj.lock"

start_display_and_server --log-level=debug
pactl load-module module-null-sink sink_name=out sink_properties=device.description=out >/dev/null
pactl set-default-sink out

"$build/korvel" "$out/tone.kvproj" > "$out/korvel.log" 2>&1 & korvel=$!; pids+=($!)
# A loaded machine draws the first frame late (20 s and more at load 35).
for _ in $(seq 300); do grep -q "reference audio" "$out/korvel.log" && break; sleep 0.2; done
sleep 3
xdotool mousemove 956 110 click 1   # the Mixer tab
sleep 1
for _ in $(seq "$busy"); do (while :; do :; done) & pids+=($!); done
parec --device=out.monitor --format=float32le --rate=48000 --channels=1 --latency-msec=1000 --raw \
    > "$out/monitor.f32" & rec=$!; pids+=($!)
sleep 1
xdotool mousemove 696 424 click 1   # play
sleep 4
for ms in $stops; do
    kill -STOP "$korvel"
    sleep "$(printf '%d.%03d' $((ms / 1000)) $((ms % 1000)))"
    kill -CONT "$korvel"
    sleep 3   # the gap measured and told (told again no more than once a second)
done
kill "$rec"
echo "load $(cut -d' ' -f1-3 /proc/loadavg)"
"$build/bench/korvel_output_soak" gaps "$out/monitor.f32" | tee "$out/gaps.txt"

# Each gap's loss as told: the last line told with k dropouts, less the last
# with k-1.
python3 - "$out/korvel.log" "$out/gaps.txt" "$out/pulse.log" <<'PY'
import re, sys, json
told = {}
for line in open(sys.argv[1], errors="replace"):
    m = re.search(r"\[Audio\] playback could not keep up: (\d+) dropouts?(?:, (at least )?(\d+) ms)?", line)
    if m:
        told[int(m.group(1))] = (int(m.group(3) or 0), bool(m.group(2)))
heard = []
for line in open(sys.argv[2]):
    if "gaps (at:length)" in line:
        heard = [int(ms) for ms in re.findall(r"s:(\d+)ms", line)]
# What the sink took back when the stream ran again after each of its
# underruns (the start's own rewind comes before any underrun).
FORMAT_BYTES = {"s16le": 2, "s24le": 3, "s24-32le": 4, "s32le": 4, "float32le": 4}
frame_bytes, rate, rewound, underrun, ended = 4, 48000, [], False, False
for line in open(sys.argv[3], errors="replace"):
    m = re.search(r'Created sink \d+ "out" with sample spec (\S+) (\d+)ch (\d+)Hz', line)
    if m:
        frame_bytes, rate = FORMAT_BYTES.get(m.group(1), 2) * int(m.group(2)), int(m.group(3))
    if re.search(r"underrun of 'Korvel'", line):
        underrun, ended = True, False
    elif underrun and "Requesting rewind due to end of underrun" in line:
        ended = True
    elif ended and (m := re.search(r"Have to rewind (\d+) bytes on render memblockq", line)):
        rewound.append(round(1000 * int(m.group(1)) / frame_bytes / rate))
        underrun = ended = False
device = [h - r for h, r in zip(heard, rewound)] if len(rewound) == len(heard) else None
count = max(told) if told else 0
each = [told[k][0] - told.get(k - 1, (0, False))[0] for k in sorted(told)]
def within(told_ms, silent_ms):
    return [abs(t - h) <= max(50, 0.25 * h) for t, h in zip(told_ms, silent_ms)]
# Judged against what a device plays where the log says it; the recording's
# own figures beside.
judged = device if device is not None else heard
print(json.dumps({"told_count": count, "heard_count": len(heard), "told_ms": each, "heard_ms": heard,
                  "rewound_ms": rewound, "device_ms": device,
                  "told_total": told[count][0] if told else 0, "heard_total": sum(heard),
                  "floor": told[count][1] if told else False,
                  "recorded_within": within(each, heard), "each_within": within(each, judged),
                  "ok": count == len(heard) and len(each) == len(heard) and all(within(each, judged))}))
PY
