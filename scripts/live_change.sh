#!/usr/bin/env bash
# From a click on the mixer's Ref mute to the tone's level crossing half-way
# in the sink's monitor: Korvel's real window on a private display and sound
# server, the video's own sound a steady tone, the monitor recorded with
# 200 ms fragments (what a desktop runs at) on the wall clock.
#   scripts/live_change.sh BUILD_DIR OUT_DIR [CLICKS] [BUSY]
# CLICKS mutes and unmutes (8 unless set), BUSY busy loops beside (0 unless
# set). Run it as the user to measure (as a plain user: `ulimit -r 0` first).
# The Mixer tab, the play button and the Ref strip's M are clicked where the
# default layout puts them on a 1600x900 display. Needs Xvfb, xdotool,
# ffmpeg, pulseaudio and python3. Prints one JSON line: each click's delay in
# ms, their median and the largest.
set -euo pipefail
build="$(realpath "$1")"; out="$(realpath -m "$2")"
clicks="${3:-8}"; busy="${4:-0}"; num="${DISPLAY_NUM:-72}"
mkdir -p "$out/pulse" "$out/home"
export DISPLAY=":$num" PULSE_SERVER="unix:$out/pulse/pulse.sock" ALSA_CONFIG_PATH="$out/asound.conf"
export HOME="$out/home" XDG_CONFIG_HOME="$out/home/.config" XDG_DATA_HOME="$out/home/.local/share"
: > "$out/asound.conf"
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; }
trap cleanup EXIT

ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "color=c=0x202020:s=640x360:r=25:d=60" \
    -f lavfi -i "aevalsrc=0.5*sin(2*PI*440*t):s=48000:c=stereo:d=60" \
    -map 0:v -map 1:a -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -b:a 192k "$out/tone.mp4"
printf '{"format":"Korvel","version":5,"videoPath":"tone.mp4","totalDuration":60,"fps":25}\n' > "$out/tone.kvproj"
rm -f "$out/tone.kvproj.lock"

Xvfb ":$num" -screen 0 1600x900x24 -nolisten tcp > "$out/xvfb.log" 2>&1 & pids+=($!)
printf 'default-sample-rate = 48000\nexit-idle-time = -1\n' > "$out/pulse/daemon.conf"
env -u PULSE_SERVER HOME="$out/pulse" XDG_RUNTIME_DIR="$out/pulse" XDG_CONFIG_HOME="$out/pulse" \
    PULSE_RUNTIME_PATH="$out/pulse" PULSE_STATE_PATH="$out/pulse" PULSE_CONFIG="$out/pulse/daemon.conf" \
    pulseaudio -n --daemonize=no --system=no --exit-idle-time=-1 --disallow-exit --disable-shm=yes \
    --use-pid-file=no --log-target=stderr \
    -L "module-native-protocol-unix socket=$out/pulse/pulse.sock auth-anonymous=1" > "$out/pulse.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do pactl info >/dev/null 2>&1 && xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.1; done
pactl load-module module-null-sink sink_name=out sink_properties=device.description=out >/dev/null
pactl set-default-sink out

"$build/korvel" "$out/tone.kvproj" > "$out/korvel.log" 2>&1 & pids+=($!)
sleep 8
xdotool mousemove 956 110 click 1   # the Mixer tab
sleep 1
xdotool mousemove 696 424 click 1   # play
sleep 2
for _ in $(seq "$busy"); do (while :; do :; done) & pids+=($!); done
seconds=$((2 * clicks + 6))
ffmpeg -nostdin -v error -y -f pulse -fragment_size 38400 -t "$seconds" -i out.monitor -copyts \
    -c:a pcm_s16le -f nut "$out/monitor.nut" & rec=$!
sleep 2
: > "$out/clicks.txt"
for _ in $(seq "$clicks"); do
    date +%s.%N >> "$out/clicks.txt"
    xdotool mousemove 945 347 click 1   # the Ref strip's M
    sleep 2
done
wait "$rec"
echo "load $(cut -d' ' -f1-3 /proc/loadavg)"

python3 - "$out/monitor.nut" "$out/clicks.txt" <<'PY'
import subprocess, sys, array, statistics, json
path, clicks_path = sys.argv[1], sys.argv[2]
SR = 48000
out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "a", "-show_entries",
                      "packet=pts_time,duration_time", "-of", "csv=p=0", path], capture_output=True, text=True).stdout
apk = [[float(x) for x in l.split(",")] for l in out.split()]
pcm = array.array("h", subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-i", path, "-f", "s16le", "-ac", "1",
                                        "-"], capture_output=True).stdout)
# The packets' stamps are the wall clock; a line fitted to them after the
# first 1.5 s gives each sample its moment.
cum, xs, ys = 0, [], []
for pts, dur in apk:
    xs.append(cum); ys.append(pts); cum += round(dur * SR)
X = [x for x in xs if x > 3 * SR // 2]; Y = ys[len(xs) - len(X):]
mx, my = sum(X) / len(X), sum(Y) / len(Y)
slope = sum((x - mx) * (y - my) for x, y in zip(X, Y)) / sum((x - mx) ** 2 for x in X)
icpt = my - slope * mx
B = 240  # 5 ms windows
lvl = [max(abs(v) for v in pcm[i:i + B]) for i in range(0, len(pcm) - B, B)]
loud = statistics.median([m for m in lvl if m > 1000] or [1])
res = []
for line in open(clicks_path):
    t = float(line)
    w = int((t - icpt) / slope) // B
    if w < 2 or w >= len(lvl):
        continue
    before = lvl[w - 1] > loud / 2
    res.append(next((round((icpt + slope * j * B - t) * 1000, 1) for j in range(w, min(len(lvl), w + 400))
                     if (lvl[j] > loud / 2) != before), None))
got = [r for r in res if r is not None]
print(json.dumps({"ms": res, "median": statistics.median(got) if got else None, "max": max(got) if got else None}))
PY
