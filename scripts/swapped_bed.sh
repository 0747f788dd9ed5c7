#!/usr/bin/env bash
# A Bed's file replaced by another sound under its name while the project is
# closed, in the real window: Korvel on a private Xvfb display and a private
# PulseAudio server, driven with xdotool. WHERE says which file:
#   installed  the installed demo project's own copy, before its first open;
#   collected  the project's own copy, after the demo project was opened,
#              built with B and saved (its measures beside it);
#   both       as collected, and the library's file of that name too, so
#              that the old sound is nowhere.
# The file is rewritten as another sound (SIZE: "same", the same format and
# length; "other", half as long; "mono", a copy of another demo sound, which
# the library knows under its own name) and the project opened with every
# event unlocked. Watches the window for WATCH seconds (60 unless set),
# shooting it once a second ($OUT/shot_<n>.xwd), then presses B, waits up to
# 120 s for the build to end, saves, and prints the Bed's pinned ids beside
# its layers' ids as the saved file holds them. The window's log is
# $OUT/open.log.
#
#   scripts/swapped_bed.sh BUILD_DIR OUT_DIR [WHERE] [SIZE]
#
# DISPLAY_NUM picks the display (63 unless set). Needs Xvfb, xdotool, xwd,
# pulseaudio and python3. Ends only the processes it started, by their ids.
set -euo pipefail
korvel="$(realpath "$1")/korvel"; out="$(realpath -m "$2")"; where="${3:-collected}"; size="${4:-same}"
num="${DISPLAY_NUM:-63}"; who=root; watch="${WATCH:-60}"
source "$(dirname "$0")/private_session.sh"

start_display_and_server
pactl load-module module-null-sink sink_name=out sink_properties=device.description=out >/dev/null
pactl set-default-sink out

home="$out/home"
docs="$home/Documents/Korvel"
project="$docs/Projects/Rainy Street/Rainy Street.kvproj"
export KV_RENDER_TIMING=1
jobs_ended() { grep -c RenderTiming "$log" || true; }
wait_job() {  # until more than $1 builds have ended, at most $2 seconds
    for _ in $(seq $(( $2 * 10 ))); do [ "$(jobs_ended)" -gt "$1" ] && return 0; sleep 0.1; done
    return 1
}
save() {
    local before; before="$(stat -c %Y.%s "$project")"
    xdotool key ctrl+s
    for _ in $(seq 300); do [ "$(stat -c %Y.%s "$project")" != "$before" ] && break; sleep 0.1; done
    sleep 1
}
# A click on the timeline's empty ruler row gives it the keys.
key_in_timeline() { xdotool mousemove 600 700; sleep 0.3; xdotool key "$1"; }
unlock_file() {  # every event unlocked (a build locks what it built)
    python3 - "$project" <<'EOF'
import json, sys
p = json.load(open(sys.argv[1]))
for e in p["events"]: e["locked"] = False
json.dump(p, open(sys.argv[1], "w"), indent=1)
EOF
}
bed_file() {  # the Bed's first file as the project names it
    python3 - "$project" <<'EOF'
import json, os, sys
p = json.load(open(sys.argv[1]))
f = next(e["pinnedFiles"][0] for e in p["events"] if e.get("shape") == 6 and e.get("pinnedFiles"))
print(f if os.path.isabs(f) else os.path.join(os.path.dirname(sys.argv[1]), f))
EOF
}
# Another sound in the file's format: a 97 Hz tone with a little noise. SIZE
# same: written over the samples in place, the header and every byte count
# kept; other: a plain file half as long; mono: the demo's mono
# Rain_Heavy_Roof.wav copied over it.
rewrite() {
    if [ "$size" = mono ]; then cp "$docs/Libraries/Demo Ambiences/Rain_Heavy_Roof.wav" "$1"; return; fi
    python3 - "$1" "$size" <<'EOF'
import math, random, struct, sys, wave
path, size = sys.argv[1], sys.argv[2]
with wave.open(path) as w:
    p = w.getparams()
random.seed(7)
peak = (1 << (8 * p.sampwidth - 1)) - 1
def tone(frames):
    data = bytearray()
    for n in range(frames):
        v = int(peak * (0.2 * math.sin(2 * math.pi * 97.0 * n / p.framerate) + random.uniform(-0.01, 0.01)))
        data += v.to_bytes(p.sampwidth, "little", signed=True) * p.nchannels
    return bytes(data)
if size == "same":
    raw = bytearray(open(path, "rb").read())
    at = 12
    while raw[at:at + 4] != b"data":
        chunk = struct.unpack("<I", raw[at + 4:at + 8])[0]
        at += 8 + chunk + (chunk & 1)
    length = struct.unpack("<I", raw[at + 4:at + 8])[0]
    raw[at + 8:at + 8 + length] = tone(p.nframes)[:length]
    open(path, "wb").write(raw)
else:
    with wave.open(path, "wb") as w:
        w.setnchannels(p.nchannels); w.setsampwidth(p.sampwidth); w.setframerate(p.framerate)
        w.writeframes(tone(p.nframes // 2))
EOF
}

install_demo_once
if [ "$where" != installed ]; then
    start_korvel "$project" build
    playable
    key_in_timeline b
    wait_job 0 120 || { echo "the first B did not end" >&2; exit 1; }
    save
    finish
fi
unlock_file
bedfile="$(bed_file)"
rewrite "$bedfile"
[ "$where" != both ] || rewrite "$docs/Libraries/Demo Ambiences/$(basename "$bedfile")"
echo "the Bed's file: $bedfile ($size length, $(stat -c %s "$bedfile") bytes)"

start_korvel "$project" open
t0=$(date +%s)
n=0
while [ $(( $(date +%s) - t0 )) -lt "$watch" ]; do
    n=$((n + 1)); xwd -root -silent > "$out/shot_$n.xwd"
    sleep 1
done
ended="$(jobs_ended)"
key_in_timeline b
t1=$(date +%s)
if wait_job "$ended" 120; then echo "B ended $(( $(date +%s) - t1 )) s after it was pressed"
else echo "B did not end within 120 s"; fi
xwd -root -silent > "$out/shot_end.xwd"
save
finish
python3 - "$project" <<'EOF'
import json, sys
p = json.load(open(sys.argv[1]))
for i, e in enumerate(p["events"]):
    if e.get("shape") != 6: continue
    layers = [(r["filepath"], r.get("fileId", "")) for r in p["results"] if r["eventIdx"] == i]
    print(f"Bed event {i}: pinned {list(zip(e['pinnedFiles'], e['pinnedFileIds']))}; layers {layers}")
EOF
