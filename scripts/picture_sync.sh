#!/usr/bin/env bash
# Sound against picture, Korvel beside ffplay on one chain: the real window on
# a private Xvfb display and a private PulseAudio server with a null sink. A
# 25 fps video made here flashes white on every 19th frame (0.76 s apart, off
# any round number) while its sound track, a steady 440 Hz tone, carries a
# 4 ms loud burst at each flash's first sample; a white box moves every frame
# above the flash area. For each play, one ffmpeg records the video area of
# the screen (x11grab, 100 grabs a second) and the sink's monitor, so both
# are stamped on the wall clock: x11grab stamps each grab when it is taken,
# the pulse input stamps each fragment with the wall clock less the record
# stream's latency (a straight line through those stamps dates each sample).
# Per pair: click minus flash (ms; positive = the sound after the picture).
# Korvel then stops with Space: the sound's end against the picture's last new
# frame, and the largest step of the sound around its end (a click). ffplay plays the same file on the same display and server, in turn
# with Korvel, scaled to the same place; its Space (pause) is measured alike.
# The grabs are 10 ms apart, so each onset is known to about +-5 ms.
#
#   scripts/picture_sync.sh BUILD_DIR OUT_DIR [PLAYS] [SECONDS]
#
# PLAYS of each player (5 unless set), SECONDS of play each (25 unless set).
# DISPLAY_NUM picks the display (58 unless set). Needs Xvfb, xdotool, ffmpeg,
# ffplay, pulseaudio and python3. Prints one line per play and the summary:
# Korvel's pairs more than 45 ms from ffplay's median over all its plays.
set -euo pipefail
build="$(realpath "$1")"; out="$(realpath -m "$2")"
plays="${3:-5}"; seconds="${4:-25}"; num="${DISPLAY_NUM:-58}"
korvel="$build/korvel"
pin="taskset -c 2-7"
source "$(dirname "$0")/private_session.sh"

# [SECTION] The video and its project
$pin ffmpeg -nostdin -hide_banner -loglevel error -y \
    -f lavfi -i "color=c=0x202020:s=640x360:r=25:d=36" \
    -f lavfi -i "color=c=white:s=640x300:r=25:d=36" \
    -f lavfi -i "color=c=white:s=40x40:r=25:d=36" \
    -f lavfi -i "aevalsrc=0.05*sin(2*PI*440*t)+0.9*sin(2*PI*3000*t)*lt(mod(t*25-3+19000\,19)\,0.1):s=48000:c=stereo:d=36" \
    -filter_complex "[0][1]overlay=x=0:y=60:enable='eq(mod(n\,19)\,3)'[a];[a][2]overlay=x='mod(n*16\,600)':y=10[v]" \
    -map "[v]" -map 3:a -c:v libx264 -preset veryfast -pix_fmt yuv420p -g 25 -bf 2 -c:a aac -b:a 192k \
    -movflags +faststart "$out/flash.mp4"
printf '{"format":"Korvel","version":5,"videoPath":"flash.mp4","totalDuration":40,"fps":25}\n' > "$out/flash.kvproj"
rm -f "$out/flash.kvproj.lock" "$out/plays.jsonl"

# [SECTION] The display and the sound server
start_display_and_server
pactl load-module module-null-sink sink_name=out sink_properties=device.description=out >/dev/null
pactl set-default-sink out

# [SECTION] The analysis
# analyse CAPTURE GRAB_W GRAB_H [STOP_WALLTIME]: one JSON line. Rows below the
# band are the flash area; the band's last change is the picture's last frame.
cat > "$out/analyse.py" <<'EOF'
import subprocess, sys, array, statistics, json
path, W, H = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
SR, band_rows = 48000, int(H * 0.4)
def probe(sel, entries):
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", sel, "-show_entries", "packet=" + entries,
                          "-of", "csv=p=0", path], capture_output=True, text=True).stdout.split()
    return [[int(x) for x in l.split(",")] for l in out]
vpts = [p[0] / 1e6 for p in probe("v", "pts")]
apk = probe("a", "pts,duration")
raw = subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-i", path, "-map", "0:v", "-fps_mode", "passthrough",
                      "-f", "rawvideo", "-pix_fmt", "gray", "-"], capture_output=True).stdout
n = min(len(raw) // (W * H), len(vpts))
flash_rows = range(int(H * 0.5) * W, H * W, 7)
bright = [sum(raw[f * W * H + i] for i in flash_rows) / len(flash_rows) for f in range(n)]
band = [raw[f * W * H:f * W * H + band_rows * W] for f in range(n)]
pcm = array.array("h", subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-i", path, "-map", "0:a", "-f", "s16le",
                                        "-ac", "1", "-"], capture_output=True).stdout)
# The fragments' stamps settle in the first second or so; the line is fitted after 1.5 s.
cum, xs, ys = 0, [], []
for pts, dur in apk:
    xs.append(cum); ys.append(pts / SR); cum += dur
X = [x for x in xs if x > 3 * SR // 2]; Y = ys[len(xs) - len(X):]
mx, my = sum(X) / len(X), sum(Y) / len(Y)
slope = sum((x - mx) * (y - my) for x, y in zip(X, Y)) / sum((x - mx) ** 2 for x in X)
icpt = my - slope * mx
def atime(i): return icpt + slope * i
peak = max(abs(v) for v in pcm) or 1
clicks, last = [], -10 ** 9
for i, v in enumerate(pcm):
    if abs(v) > 0.35 * peak:
        if i - last > SR // 4: clicks.append(atime(i))
        last = i
mid = (min(bright) + max(bright)) / 2
flashes = [(vpts[f - 1] + vpts[f]) / 2 for f in range(1, n) if bright[f] >= mid > bright[f - 1]]
d = []
for c in clicks:
    near = min(flashes, key=lambda t: abs(t - c)) if flashes else None
    if near is not None and abs(near - c) < 0.3: d.append(round((c - near) * 1000, 1))
res = {"clicks": len(clicks), "flashes": len(flashes), "ms": d}
if d: res.update(median=statistics.median(d), min=min(d), max=max(d))
chg = [f for f in range(1, n) if sum(1 for a, b in zip(band[f][::5], band[f - 1][::5]) if abs(a - b) > 40) > 20]
if chg and len(sys.argv) > 4:
    freeze = (vpts[chg[-1] - 1] + vpts[chg[-1]]) / 2
    B = 48
    wmax = [max(abs(v) for v in pcm[i:i + B]) for i in range(0, len(pcm) - B, B)]
    tone = statistics.median([m for m in wmax if 0.02 * peak < m < 0.3 * peak] or [0])
    live = [j for j, m in enumerate(wmax) if m > tone / 3]
    if live:
        res["stop_ms"] = round((atime((live[-1] + 1) * B) - freeze) * 1000, 1)
        # The largest step between samples around the end, against the tone's
        # level: its own steps are 0.06 of it, a cut is up to 1. The video's
        # own bursts (the flashes' sound, 19 times the tone) step far more
        # and are no click, nor is a fade over one: their windows, the one
        # before (its onset) and the two after each, are left out.
        end = (live[-1] + 1) * B
        lo, hi = max(1, end - 960), min(len(pcm) - 1, end + 14400)
        quiet = lambda i: all(wmax[min(len(wmax) - 1, k)] < 3 * tone for k in range(i // B - 2, i // B + 2))
        steps = [abs(pcm[i + 1] - pcm[i]) for i in range(lo, hi) if quiet(i) and quiet(i + 1)]
        res["stop_step"] = round(max(steps or [0]) / tone, 3)
print(json.dumps(res))
EOF

# [SECTION] The plays
# Korvel's video area, found on the screen from the first frame's box (the
# only white square there) and the video's dark ground around it; ffplay's
# window is put on it at the same size.
locate() {
    $pin ffmpeg -nostdin -v error -y -f x11grab -draw_mouse 0 -video_size 1600x900 -i ":$num" -frames:v 1 \
        -f rawvideo -pix_fmt gray - | python3 -c '
import sys
d = sys.stdin.buffer.read(); W = 1600
# the box: the most rows with one same white run of 16 px or more
runs = []
for y in range(len(d) // W):
    row, x = d[y * W:(y + 1) * W], 0
    while x < W:
        if row[x] > 128:
            e = x
            while e < W and row[e] > 128: e += 1
            if e - x >= 16: runs.append((x, e, y))
            x = e
        x += 1
rows = {}
for x, e, y in runs: rows.setdefault((x, e), []).append(y)
(x0, x1), ys = max(rows.items(), key=lambda kv: len(kv[1]))  # the square: as many rows as its width
y0 = min(ys)
# the dark ground around it, followed out to the edges of the picture
g = d[y0 * W + x0 - 3]
def grey(x, y): return abs(d[y * W + x] - g) <= 2
y = y0 + (x1 - x0) + 3
l, r = x0 - 3, x1 + 3
while grey(l - 1, y): l -= 1
while grey(r + 1, y): r += 1
t, b = y, y
m = (l + r) // 2
while grey(m, t - 1): t -= 1
while grey(m, b + 1): b += 1
print(l, t, r - l + 1, b - t + 1)'
}
capture() {  # capture OUT SECONDS X Y W H
    $pin ffmpeg -nostdin -hide_banner -loglevel error -y \
        -thread_queue_size 1024 -t "$2" -f x11grab -draw_mouse 0 -framerate 100 -video_size "$5x$6" -i ":$num+$3,$4" \
        -thread_queue_size 1024 -t "$2" -f pulse -fragment_size 960 -sample_rate 48000 -channels 1 -i out.monitor \
        -map 0:v -map 1:a -copyts -fps_mode passthrough -c:v ffv1 -pix_fmt gray -c:a pcm_s16le -f nut "$1"
}
space() { date +%s.%N > "$1"; xdotool keydown space; sleep 0.12; xdotool keyup space; }
geom=""
for i in $(seq "$plays"); do
    for player in korvel ffplay; do
        name="$out/$player$i"
        load="$(cut -d' ' -f1 /proc/loadavg)"
        if [ "$player" = korvel ]; then
            rm -rf "$out/home"; mkdir -p "$out/home"
            (cd "$out" && HOME="$out/home" XDG_RUNTIME_DIR="$out/home" XDG_CONFIG_HOME="$out/home/config" \
                XDG_DATA_HOME="$out/home/data" exec $pin "$korvel" "$out/flash.kvproj") > "$name.log" 2>&1 &
            app=$!
            for _ in $(seq 150); do grep -q "reference audio" "$name.log" && break; sleep 0.2; done
            sleep 3
            [ -n "$geom" ] || geom="$(locate)"
            read -r gx gy gw gh <<< "$geom"
            cw=$gw; ch=$((gh * 100 / 270))
            capture "$name.nut" $((seconds + 9)) "$gx" "$gy" "$cw" "$ch" & cap=$!
            sleep 3
            xdotool mousemove $((gx + gw / 2)) $((gy + gh + 250)); sleep 0.5
            space "$name.start"
        else
            capture "$name.nut" $((seconds + 9)) "$gx" "$gy" "$cw" "$ch" & cap=$!
            sleep 3
            xdotool mousemove $((gx + gw / 2)) $((gy + gh - 10))
            date +%s.%N > "$name.start"
            SDL_AUDIODRIVER=pulseaudio $pin ffplay -hide_banner -loglevel error -noborder \
                -left "$gx" -top "$gy" -x "$gw" -y "$gh" "$out/flash.mp4" > "$name.log" 2>&1 &
            app=$!
        fi
        sleep "$seconds"
        space "$name.stop"
        wait "$cap"
        kill "$app" 2>/dev/null || true; wait "$app" 2>/dev/null || true
        sleep 1
        echo "{\"player\":\"$player\",\"play\":$i,\"load\":$load,\"result\":$(python3 "$out/analyse.py" "$name.nut" "$cw" "$ch" 1)}" \
            | tee -a "$out/plays.jsonl"
    done
done

# [SECTION] The summary
python3 - "$out/plays.jsonl" <<'EOF'
import json, statistics, sys
rows = [json.loads(l) for l in open(sys.argv[1])]
by = {p: [r for r in rows if r["player"] == p] for p in ("korvel", "ffplay")}
for p, rs in by.items():
    v = [x for r in rs for x in r["result"]["ms"]]
    print("%s: %d pairs, click minus flash median %.1f ms, %.1f..%.1f; per play %s; stop %s ms, step %s" % (
        p, len(v), statistics.median(v), min(v), max(v), [r["result"].get("median") for r in rs],
        [r["result"].get("stop_ms") for r in rs], [r["result"].get("stop_step") for r in rs]))
ref = statistics.median([x for r in by["ffplay"] for x in r["result"]["ms"]])
k = [x for r in by["korvel"] for x in r["result"]["ms"]]
print("korvel pairs more than 45 ms from ffplay's median (%.1f ms): %d of %d" % (ref, sum(abs(x - ref) > 45 for x in k), len(k)))
EOF
