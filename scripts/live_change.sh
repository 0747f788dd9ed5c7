#!/usr/bin/env bash
# From a live control's change to the tone's level crossing half-way in the
# sink's monitor: Korvel's real window on a private display and sound server,
# the monitor recorded with 200 ms fragments (what a desktop runs at) on the
# wall clock.
#   scripts/live_change.sh BUILD_DIR OUT_DIR [CLICKS] [BUSY] [CONTROL] [USER]
# CLICKS changes, each undone by the next (8 unless set); BUSY busy loops
# beside (0 unless set); USER plain runs Korvel as the account korveltest
# with no real-time limit (ulimit -r 0) rather than as the caller. CONTROL
# is what changes:
#   refmute      the mixer's Ref mute; the tone is the video's own sound
#   groupmute    the BG strip's mute on the mixer
#   groupfader   the BG strip's fader, dragged down 50 px and back
#   layervolume  the layer's volume in the event list, dragged 200 px
#   eventgain    the event's gain in the inspector, dragged 200 px
#   drag         the event under the playhead dragged 25 s later and back
# (refmute unless set). For every control but refmute the video is silent and
# the project holds one built event at 0 s: one layer, 30 s of a steady tone
# on the BG group. A drag's delay runs from the pointer's move, a click's
# from the click. Controls are clicked where the default layout puts them
# on a 1600x900 display; the drag measures at most 10 changes (the playhead
# must stay before the dragged event's new start). Ends only the processes
# it started, by id. Needs Xvfb, xdotool, ffmpeg, pulseaudio and python3.
# Prints the load and one JSON line: each change's delay in ms, their median
# and the largest; then, from Korvel's KV_LIVE_TRACE stamps, the same from
# the X server's stamp of each change to each step on its way, and the
# window's frames split.
set -euo pipefail
build="$(realpath "$1")"; out="$(realpath -m "$2")"
clicks="${3:-8}"; busy="${4:-0}"; control="${5:-refmute}"; who="${6:-caller}"; num="${DISPLAY_NUM:-72}"
case "$control" in refmute|groupmute|groupfader|layervolume|eventgain|drag) ;;
    *) echo "[live_change] unknown control: $control" >&2; exit 2 ;; esac
mkdir -p "$out"
chmod 755 "$out"
source "$(dirname "$0")/private_session.sh"

# [SECTION] The video and its project
if [ "$control" = refmute ]; then
    ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "color=c=0x202020:s=640x360:r=25:d=60" \
        -f lavfi -i "aevalsrc=0.5*sin(2*PI*440*t):s=48000:c=stereo:d=60" \
        -map 0:v -map 1:a -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -b:a 192k "$out/tone.mp4"
    printf '{"format":"Korvel","version":5,"videoPath":"tone.mp4","totalDuration":60,"fps":25}\n' > "$out/tone.kvproj"
else
    ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "color=c=0x202020:s=640x360:r=25:d=60" \
        -c:v libx264 -preset veryfast -pix_fmt yuv420p "$out/tone.mp4"
    python3 - "$out" <<'PY'
import json, math, os, struct, sys
out, rate, seconds = sys.argv[1], 48000, 30
os.makedirs(out + "/Audio", exist_ok=True)
# One second of a 440 Hz tone at -6 dBFS holds whole periods: repeated, it stays steady.
second = b"".join(struct.pack("<hh", v, v) for v in
                  (round(16384 * math.sin(2 * math.pi * 440 * i / rate)) for i in range(rate)))
data = second * seconds
with open(out + "/Audio/tone.wav", "wb") as f:
    f.write(b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVEfmt " +
            struct.pack("<IHHIIHH", 16, 1, 2, rate, rate * 4, 4, 16) + b"data" + struct.pack("<I", len(data)) + data)
event = {"time": 0, "duration": seconds, "gain": 1, "shape": 0, "intensityScale": 1, "stereo": True}
layer = {"name": "tone", "filepath": "Audio/tone.wav", "sourceOffset": 0, "sourceDuration": seconds,
         "startTime": 0, "duration": seconds, "weight": 1, "eventIdx": 0, "track": 0, "group": 0,
         "groupTrack": 0, "procMode": 0, "fadeIn": 0.01, "fadeOut": 0.05, "stereo": True, "muted": False,
         "layerGain": 1, "intGain": [1.0] * 256, "eqGains": [1, 1, 1, 1, 1]}
json.dump({"format": "Korvel", "version": 5, "videoPath": "tone.mp4", "totalDuration": 60, "fps": 25,
           "maxEventDuration": 60, "projectSampleRate": rate, "normalizeLUFS": False,
           "reverb": {"enabled": False, "groupSends": [0, 0, 0]}, "events": [event], "results": [layer]},
          open(out + "/tone.kvproj", "w"))
PY
fi
rm -f "$out/tone.kvproj.lock"
chmod -R a+rwX "$out"

# [SECTION] The display and the sound server
start_display_and_server
chmod 777 "$out/pulse" "$out/pulse/pulse.sock"
pactl load-module module-null-sink sink_name=out sink_properties=device.description=out >/dev/null
pactl set-default-sink out

# [SECTION] The window and the changes
run=(env KV_LIVE_TRACE=1 HOME="$out/home" XDG_RUNTIME_DIR="$out/home" XDG_CONFIG_HOME="$out/home/.config"
     XDG_DATA_HOME="$out/home/.local/share")
if [ "$who" = plain ]; then
    chown -R korveltest "$out/home"
    (cd "$out" && exec runuser -u korveltest -- bash -c 'ulimit -r 0; exec "$@"' _ "${run[@]}" \
        "$build/korvel" "$out/tone.kvproj") > "$out/korvel.log" 2>&1 &
else
    (cd "$out" && exec "${run[@]}" "$build/korvel" "$out/tone.kvproj") > "$out/korvel.log" 2>&1 &
fi
app=$!
sleep 8
case "$control" in
    refmute|groupmute|groupfader) xdotool mousemove 956 110 click 1 ;;   # the Mixer tab
    layervolume|eventgain) xdotool mousemove 1120 195 click 1; sleep 1   # the event, then its layers
        xdotool mousemove 1060 202 click 1 ;;
    drag) xdotool mousemove 600 503 click 1 ;;   # the event, selected
esac
sleep 1
xdotool mousemove 696 424 click 1   # play
sleep 2
for _ in $(seq "$busy"); do (while :; do :; done) & pids+=($!); done
seconds=$((2 * clicks + 6))
ffmpeg -nostdin -v error -y -f pulse -fragment_size 38400 -t "$seconds" -i out.monitor -copyts \
    -c:a pcm_s16le -f nut "$out/monitor.nut" & rec=$!
sleep 2
: > "$out/clicks.txt"
# Presses a drag's button at $1,$2 and moves by $3,$4: the move is the change.
drag() {
    xdotool mousemove "$1" "$2" mousedown 1
    sleep 0.3
    date +%s.%N >> "$out/clicks.txt"
    xdotool mousemove_relative -- "$3" "$4"
    sleep 0.3
    xdotool mouseup 1
}
for k in $(seq "$clicks"); do
    back=$((k % 2 == 0))
    case "$control" in
        refmute) date +%s.%N >> "$out/clicks.txt"; xdotool mousemove 945 347 click 1 ;;
        groupmute) date +%s.%N >> "$out/clicks.txt"; xdotool mousemove 858 347 click 1 ;;
        groupfader) if [ "$back" = 1 ]; then drag 879 261 0 -50; else drag 879 211 0 50; fi ;;
        layervolume) if [ "$back" = 1 ]; then drag 1329 238 200 0; else drag 1329 238 -200 0; fi ;;
        eventgain) if [ "$back" = 1 ]; then drag 740 379 200 0; else drag 740 379 -200 0; fi ;;
        drag) if [ "$back" = 1 ]; then drag 1100 503 -500 0; else drag 600 503 500 0; fi ;;
    esac
    case "$control" in refmute|groupmute) sleep 2 ;; *) sleep 1.4 ;; esac
done
# What the server holds of Korvel's stream, and its sink.
pactl list sink-inputs | grep -E "Buffer Latency|Sink Latency" | tr -s ' \t' ' ' || true
wait "$rec"
echo "load $(cut -d' ' -f1-3 /proc/loadavg)"
python3 - "$out/monitor.nut" "$out/clicks.txt" "$out/korvel.log" <<'PY'
import subprocess, sys, array, statistics, json
path, clicks_path, log_path = sys.argv[1], sys.argv[2], sys.argv[3]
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
# Where the time went (Korvel's KV_LIVE_TRACE stamps): the X server's stamp
# of the press (a drag: of the move) is the change as the system saw it;
# from there to the frame taking it, to the change noted for the output, to
# the end of that frame's drawing, and to the change heard. The first
# figure is the input tool's own delay, not Korvel's.
trace, stamps = [], []
for line in open(log_path, errors="replace"):
    if line.startswith("[LiveTrace] "):
        f = line.split()
        trace.append((float(f[1]), f[2]))
        if f[2] in ("xpress", "xmotion"):
            stamps.append((float(f[1]) - int(f[3]) / 1000, f[2]))
def first(what, after):
    return next((t for t, w in trace if t >= after and w in what), None)
parts = {name: [] for name in ("tool", "taken", "noted", "drawn", "heard")}
for line, heard in zip(open(clicks_path), res):
    t = float(line)
    x = next((at for at, w in stamps if at >= t - 0.005 and w in ("xpress", "xmotion")), None)
    if x is None or x - t > 2:
        continue
    taken = first(("down", "motion"), x)
    noted = first(("noted",), x)
    drawn = first(("drawn",), noted) if noted is not None else None
    heard_at = t + heard / 1000 if heard is not None else None
    for name, at in (("tool", x), ("taken", taken), ("noted", noted), ("drawn", drawn), ("heard", heard_at)):
        base = t if name == "tool" else x
        parts[name].append(round((at - base) * 1000, 1) if at is not None and at - base < 2 else None)
for name, ms in parts.items():
    got = [m for m in ms if m is not None]
    print(json.dumps({name: ms, "median": statistics.median(got) if got else None, "max": max(got) if got else None}))
# The window's frames: its widgets (where a change is noted), the drawing
# handed to the renderer, and the swap (the software renderer's own work,
# and the pacing after it). An input that comes meanwhile waits for the end.
frames, at = {"widgets": [], "render": [], "swap": []}, {}
for t, w in trace:
    if w == "drawn" and len(at) == 3:
        for name, a, b in (("widgets", "begun", "built"), ("render", "built", "swap"), ("swap", "swap", None)):
            frames[name].append(((t if b is None else at[b]) - at[a]) * 1000)
        at = {}
    elif w in ("begun", "built", "swap"):
        at[w] = t
print(json.dumps({name: {"median": round(statistics.median(v), 1), "p90": round(sorted(v)[int(0.9 * len(v))], 1),
                         "max": round(max(v), 1)} for name, v in frames.items() if v}))
PY
