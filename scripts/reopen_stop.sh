#!/usr/bin/env bash
# A stop made while the output reopens its stream: Korvel's real window on a
# private display and sound server with two sinks plays a project whose
# video sound is a steady tone; each trial plays, picks the other entry of a
# list in Settings (the sample rate unless LIST and ENTRIES name another, such
# as the Audio Output list) and stops with Space while the output is still
# reopening (the sound server is stopped (SIGSTOP) for a moment as the entry
# is picked, so that the reopen lasts until the key has landed). Both sinks'
# monitors are recorded; a trial whose tone is still heard a second after the
# server runs again had its stop undone: the window shows it stopped while
# the engine plays on. Prints one JSON line: the trials that played on.
#   scripts/reopen_stop.sh BUILD_DIR OUT_DIR [TRIALS] [USER]
# TRIALS (6 unless set); USER plain runs Korvel as the account korveltest
# with no real-time limit (ulimit -r 0) rather than as the caller. The
# Settings tab and the list are clicked where the default layout puts them
# on a 1600x900 display (LIST: the list's x y; ENTRIES: the two entries'
# x y, the current one first). Needs Xvfb, xdotool, ffmpeg,
# pulseaudio, parec and python3. Ends only what it started, by its id.
set -euo pipefail
build="$(realpath "$1")"; out="$(realpath -m "$2")"
trials="${3:-6}"; who="${4:-caller}"; num="${DISPLAY_NUM:-74}"
mkdir -p "$out"; chmod 755 "$out"
source "$(dirname "$0")/private_session.sh"

ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "color=c=0x202020:s=640x360:r=25:d=600" \
    -f lavfi -i "aevalsrc=0.5*sin(2*PI*440*t):s=48000:c=stereo:d=600" \
    -map 0:v -map 1:a -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -b:a 192k "$out/tone.mp4"
printf '{"format":"Korvel","version":5,"videoPath":"tone.mp4","totalDuration":600,"fps":25}\n' > "$out/tone.kvproj"
rm -f "$out/tone.kvproj.lock"
chmod -R a+rwX "$out"

start_display_and_server
server="${pids[-1]}"
chmod 777 "$out/pulse" "$out/pulse/pulse.sock"
for sink in one two; do
    pactl load-module module-null-sink sink_name=$sink sink_properties=device.description=$sink >/dev/null
done
pactl set-default-sink one

run=(env HOME="$out/home" XDG_RUNTIME_DIR="$out/home" XDG_CONFIG_HOME="$out/home/.config"
     XDG_DATA_HOME="$out/home/.local/share")
if [ "$who" = plain ]; then
    id korveltest >/dev/null 2>&1 || useradd --system --no-create-home --shell /usr/sbin/nologin korveltest
    chown -R korveltest "$out/home"
    (cd "$out" && exec runuser -u korveltest -- bash -c 'ulimit -r 0; exec "$@"' _ "${run[@]}" \
        "$build/korvel" "$out/tone.kvproj") > "$out/korvel.log" 2>&1 &
else
    (cd "$out" && exec "${run[@]}" "$build/korvel" "$out/tone.kvproj") > "$out/korvel.log" 2>&1 &
fi
app=$!
for _ in $(seq 150); do grep -q "reference audio" "$out/korvel.log" && break; sleep 0.2; done
sleep 3
xdotool mousemove ${SETTINGS_TAB:-1194 110} click 1   # the Settings tab
sleep 1
for sink in one two; do
    parec -d $sink.monitor --latency-msec=100 --format=float32le --rate=48000 --channels=1 --raw > "$out/$sink.raw" &
    pids+=($!)
done
sleep 1
: > "$out/marks.txt"
# The list's entries: the current one, then the other (48 and 44.1 kHz).
read -r -a entries <<< "${ENTRIES:-671 235 671 219}"
for k in $(seq "$trials"); do
    xdotool mousemove 800 700; sleep 0.2; xdotool key space   # play
    sleep 1.5
    xdotool mousemove ${LIST:-688 193} click 1; sleep 0.6   # the list opens
    kill -STOP "$server"
    xdotool mousemove "${entries[$((2 * (k % 2)))]}" "${entries[$((2 * (k % 2) + 1))]}" click 1; sleep 0.3
    xdotool mousemove 800 700; sleep 0.2; xdotool key space   # stop, inside the reopen
    sleep 0.3
    kill -CONT "$server"
    # A second for the reopen to end, then the marked second must be silent.
    sleep 1
    echo "$(date +%s.%N) $k" >> "$out/marks.txt"
    sleep 1.2
    echo "$(date +%s.%N) end" >> "$out/marks.txt"
    sleep 0.5
done
sleep 0.5
for p in "${pids[@]: -2}"; do kill "$p"; done

# Each trial's second after the reopen: the loudest 10 ms on either sink.
python3 - "$out" "$trials" <<'PY'
import array, json, os, sys
out, trials = sys.argv[1], int(sys.argv[2])
levels = {}
for sink in ("one", "two"):
    pcm = array.array("f"); pcm.frombytes(open(os.path.join(out, sink + ".raw"), "rb").read())
    levels[sink] = [max(abs(v) for v in pcm[i:i + 480]) if i + 480 <= len(pcm) else 0.0 for i in range(0, len(pcm), 480)]
# The recordings end together with the script's last mark: times from the end.
marks = [l.split() for l in open(os.path.join(out, "marks.txt"))]
last = float(marks[-1][0]) + 0.5
played_on = []
for n in range(0, len(marks), 2):
    a, b = float(marks[n][0]), float(marks[n + 1][0])
    loud = 0.0
    for sink, level in levels.items():
        end = len(level)
        i0, i1 = max(0, end - int((last - a) * 100)), max(0, end - int((last - b) * 100))
        loud = max([loud] + level[i0:i1])
    if loud > 0.05:
        played_on.append(int(marks[n][1]))
print(json.dumps({"trials": trials, "played_on_after_stop": played_on, "ok": not played_on}))
PY
