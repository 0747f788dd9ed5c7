#!/usr/bin/env bash
# Stopped builds and a missing library folder in the real window: Korvel on a
# private Xvfb display and a private PulseAudio server, driven with xdotool.
# A fresh home installs the demo content; a project of EVENTS events (2,000
# unless set) is made from the demo project's events, repeated every 20 s,
# built with B and saved. Then, each from that built file:
#   a  unlock all (the transport's button), B, Escape STOP seconds in, save;
#      then Ctrl+Z and save again
#   b  every event unlocked, a work area over 0-30 s, B, Escape 2 s in (the
#      layers outside the range are being rendered), save
#   c  every other event unlocked (a list render), B, Escape STOP seconds
#      in, save
#   d  one event unlocked, the "Demo Effects" library folder moved away while
#      the window is up, B, save (the folder is put back after)
#   e  twenty events unlocked, B as soon as the window draws (while the
#      project's audio loads), save once the build has ended
#   f  as d, but the folder emptied (an empty folder left in its place, as an
#      unmounted drive leaves its mount point); then the same with every
#      other event unlocked (a list render), then with all unlocked (a full
#      build)
#
#   scripts/stopped_build.sh BUILD_DIR OUT_DIR [EVENTS] [STOP]
#
# STOP is 12 unless set; DISPLAY_NUM picks the display (83 unless set). A
# second run into the same OUT_DIR starts from the project the first built.
# Each case's project lies in a folder of its own (a save moves a project
# that shares its folder into one), with a copy of the built sounds. The
# transport's unlock button is clicked where the default layout puts it on a
# 1600x900 display. Needs Xvfb, xdotool, ffmpeg, pulseaudio and python3.
# Prints, per case, the layers before and after and how many events kept,
# changed or lost their layers; the footer of each case is left in OUT_DIR
# as <case>_footer_<n>.png (twice a second for 6 s; the whole screen with FULL=1). CASES picks the cases
# (abcdef unless set). Ends only the processes it started, by their ids.
set -euo pipefail
build="$(realpath "$1")"; out="$(realpath -m "$2")"
events="${3:-2000}"; stop="${4:-12}"; num="${DISPLAY_NUM:-83}"; cases="${CASES:-abcdef}"
korvel="$build/korvel"
source "$(dirname "$0")/private_session.sh"

# [SECTION] The display and the sound server
start_display_and_server
pactl load-module module-null-sink sink_name=out sink_properties=device.description=out >/dev/null
pactl set-default-sink out

# [SECTION] Driving the window
home="$out/home"
docs="$home/Documents/Korvel"
big="$docs/Projects/Big"
log=""
# KV_RENDER_TIMING prints one line at the end of every build job: the
# script's signal that a job has ended.
start() {
    log="$out/$2.log"
    (cd "$out" && exec env HOME="$home" XDG_RUNTIME_DIR="$home" XDG_CONFIG_HOME="$home/config" \
        XDG_DATA_HOME="$home/data" KV_RENDER_TIMING=1 "$korvel" ${1:+"$1"}) > "$log" 2>&1 &
    app=$!
    for _ in $(seq 300); do grep -q "First frame drawn" "$log" 2>/dev/null && break; sleep 0.1; done
}
jobs_ended() { grep -c RenderTiming "$log" || true; }
wait_job() {  # until more than $1 jobs have ended, at most 15 minutes
    for _ in $(seq 9000); do [ "$(jobs_ended)" -gt "$1" ] && return 0; sleep 0.1; done
    echo "no build ended" >&2; return 1
}
footer() {  # the status line twice a second for 6 s: a notice stays 3 s
    local crop=(-vf crop=1440:34:160:780)
    [ -z "${FULL:-}" ] || crop=()
    ffmpeg -v error -y -f x11grab -framerate 2 -video_size 1600x900 -i "$DISPLAY" -t 6 \
        "${crop[@]}" "$out/$1_footer_%d.png"
}
save_as() {  # Ctrl+S, waits for the file to change, keeps a copy as $2
    local before; before="$(stat -c %Y.%s "$1")"
    xdotool key ctrl+s
    for _ in $(seq 300); do [ "$(stat -c %Y.%s "$1")" != "$before" ] && break; sleep 0.1; done
    sleep 1; cp "$1" "$2"
}
key_in_timeline() { xdotool mousemove 800 800; sleep 0.3; xdotool key "$1"; }
unlock_all() { xdotool mousemove 1274 425 click 1; sleep 1.5; }
# CASE's project: the built one with `$2` (a Python expression of i)
# deciding which events are unlocked, and an optional work area.
variant() {
    rm -rf "${docs:?}/Projects/$1"; mkdir -p "$docs/Projects/$1"
    cp -r "$big/Audio" "$docs/Projects/$1/"
    python3 - "$out/built.kvproj" "$docs/Projects/$1/$1.kvproj" "$2" "${3:--1}" "${4:--1}" <<'EOF'
import json, sys
p = json.load(open(sys.argv[1]))
for i, e in enumerate(p["events"]): e["locked"] = not eval(sys.argv[3])
p["workAreaIn"], p["workAreaOut"] = float(sys.argv[4]), float(sys.argv[5])
json.dump(p, open(sys.argv[2], "w"), indent=1)
EOF
}
compare() {  # compare NAME BEFORE AFTER
    python3 - "$@" <<'EOF'
import collections, json, os, sys
def per(path):
    p = json.load(open(path)); d = collections.defaultdict(list)
    for r in p["results"]:
        d[r["eventIdx"]].append((os.path.basename(r["filepath"]), round(r["startTime"], 4), round(r["duration"], 4)))
    return p, {k: sorted(v) for k, v in d.items()}
pb, b = per(sys.argv[2]); pa, a = per(sys.argv[3])
n = len(pb["events"])
changed = [e for e in range(n) if b.get(e, []) != a.get(e, []) and a.get(e)]
lost = [e for e in range(n) if b.get(e) and not a.get(e)]
print(f"{sys.argv[1]}: layers {len(pb['results'])} before, {len(pa['results'])} after; of {n} events "
      f"{n - len(changed) - len(lost)} as before, {len(changed)} rebuilt, {len(lost)} left with no layers; "
      f"{sum(e['locked'] for e in pa['events'])} locked after")
EOF
}
# Every field of every layer of the events B did not target (locked), as
# saved: same_layers NAME BEFORE AFTER UNLOCKED (a Python expression of i).
# The passes over the whole project (deconfliction, tracks) follow the
# events that were rebuilt: their fields are counted apart.
same_layers() {
    python3 - "$@" <<'EOF'
import collections, json, sys
passes = {"deconGain", "deconOffset", "track", "groupTrack"}
def per(path):
    d = collections.defaultdict(list)
    for r in json.load(open(path))["results"]:
        d[r["eventIdx"]].append(r)
    return {k: sorted(v, key=lambda r: (r["name"], r["startTime"], r["filepath"])) for k, v in d.items()}
b, a = per(sys.argv[2]), per(sys.argv[3])
unlocked = eval("lambda i: " + sys.argv[4])
others = [e for e in sorted(set(b) | set(a)) if not unlocked(e)]
fields = collections.Counter()
differ, passed = [], []
for e in others:
    x, y = b.get(e, []), a.get(e, [])
    keys = {k for l, r in zip(x, y) for k in set(l) | set(r) if l.get(k) != r.get(k)}
    if len(x) != len(y): keys.add("layer count")
    fields.update(keys)
    if keys - passes: differ.append(e)
    elif keys: passed.append(e)
print(f"{sys.argv[1]}: layers of {len(others) - len(differ)} of {len(others)} locked events identical in the saved file"
      f" ({len(passed)} of them but for the passes' deconfliction and tracks)")
if differ: print(f"  differing: events {differ[:10]}; fields {dict(fields)}")
EOF
}

# [SECTION] The built project
if [ ! -f "$out/built.kvproj" ]; then
start "" install
for _ in $(seq 300); do [ -f "$home/data/Korvel/Demo Effects.kvlib" ] && break; sleep 0.1; done
sleep 2
finish
mkdir -p "$big"
# The demo's beds name its own sounds by relative path.
cp -r "$docs/Projects/Rainy Street/Audio" "$big/"
python3 - "$docs/Projects/Rainy Street/Rainy Street.kvproj" "$big/Big.kvproj" "$events" <<'EOF'
import copy, json, sys
p = json.load(open(sys.argv[1]))
demo, events, block = p["events"], [], 0
while len(events) < int(sys.argv[3]):
    for e in demo[: int(sys.argv[3]) - len(events)]:
        c = copy.deepcopy(e); c["time"] = e["time"] + 20 * block; c["locked"] = False
        events.append(c)
    block += 1
p.update(events=events, results=[], totalDuration=20 * block, workAreaIn=-1, workAreaOut=-1)
json.dump(p, open(sys.argv[2], "w"), indent=1)
EOF
start "$big/Big.kvproj" build
playable
key_in_timeline b
wait_job 0
save_as "$big/Big.kvproj" "$out/built.kvproj"
finish
fi
rm -f "$big"/*.lock
echo "built: $(python3 -c "import json,sys; print(len(json.load(open(sys.argv[1]))['results']))" "$out/built.kvproj") layers; load $(cut -d' ' -f1 /proc/loadavg)"

# [SECTION] a: the full build stopped
if [[ $cases == *a* ]]; then
variant a False
start "$docs/Projects/a/a.kvproj" a
playable
unlock_all
key_in_timeline b
sleep "$stop"
t0=$(date +%s.%N); xdotool key Escape
wait_job 0
echo "a: the job ended $(python3 -c "import sys,time; print(round(time.time()-float(sys.argv[1]),2))" "$t0") s after Escape"
footer a
save_as "$docs/Projects/a/a.kvproj" "$out/a_stopped.kvproj"
compare a "$out/built.kvproj" "$out/a_stopped.kvproj"
key_in_timeline ctrl+z; sleep 1
save_as "$docs/Projects/a/a.kvproj" "$out/a_undone.kvproj"
compare "a, Ctrl+Z" "$out/built.kvproj" "$out/a_undone.kvproj"
finish
fi

# [SECTION] b: the work area's build stopped in its first phase
if [[ $cases == *b* ]]; then
variant b True 0 30
start "$docs/Projects/b/b.kvproj" b
playable
key_in_timeline b
sleep 2
xdotool key Escape
wait_job 0
footer b
save_as "$docs/Projects/b/b.kvproj" "$out/b_stopped.kvproj"
compare b "$out/built.kvproj" "$out/b_stopped.kvproj"
python3 - "$out/built.kvproj" "$out/b_stopped.kvproj" <<'EOF'
import json, sys
before, after = (json.load(open(f)) for f in sys.argv[1:])
inside = [i for i, e in enumerate(before["events"]) if e["time"] < 30 and e["time"] + e["duration"] > 0]
count = lambda p, i: sum(r["eventIdx"] == i for r in p["results"])
print(f"b: {len(inside)} events in the work area, layers {sum(count(before, i) for i in inside)} before, "
      f"{sum(count(after, i) for i in inside)} after; {sum(count(after, i) == 0 for i in inside)} with none")
EOF
finish
fi

# [SECTION] c: a list render stopped
if [[ $cases == *c* ]]; then
variant c "i % 2 == 0"
start "$docs/Projects/c/c.kvproj" c
playable
key_in_timeline b
sleep "$stop"
xdotool key Escape
wait_job 0
footer c
save_as "$docs/Projects/c/c.kvproj" "$out/c_stopped.kvproj"
compare c "$out/built.kvproj" "$out/c_stopped.kvproj"
finish
fi

# [SECTION] d: the library's folder gone
if [[ $cases == *d* ]]; then
# A run that ended half-way through this case left the folder moved.
[ ! -d "$out/Demo Effects.moved" ] || mv "$out/Demo Effects.moved" "$docs/Libraries/Demo Effects"
variant d "i == 3"
start "$docs/Projects/d/d.kvproj" d
playable
mv "$docs/Libraries/Demo Effects" "$out/Demo Effects.moved"
key_in_timeline b
wait_job 0
footer d
save_as "$docs/Projects/d/d.kvproj" "$out/d_built.kvproj"
mv "$out/Demo Effects.moved" "$docs/Libraries/Demo Effects"
compare d "$out/built.kvproj" "$out/d_built.kvproj"
same_layers d "$out/built.kvproj" "$out/d_built.kvproj" "i == 3"
finish
fi

# [SECTION] f: the library's folder emptied, one event and a list
if [[ $cases == *f* ]]; then
for unlocked in "i == 3" "i % 2 == 1" "True"; do
    [ ! -d "$out/Demo Effects.moved" ] || { rmdir "$docs/Libraries/Demo Effects" 2>/dev/null || true
        mv "$out/Demo Effects.moved" "$docs/Libraries/Demo Effects"; }
    variant f "$unlocked"
    start "$docs/Projects/f/f.kvproj" f
    playable
    mv "$docs/Libraries/Demo Effects" "$out/Demo Effects.moved"
    mkdir "$docs/Libraries/Demo Effects"
    key_in_timeline b
    wait_job 0
    footer "f_${unlocked//[^0-9a-zA-Z]/}"
    save_as "$docs/Projects/f/f.kvproj" "$out/f_built.kvproj"
    rmdir "$docs/Libraries/Demo Effects"
    mv "$out/Demo Effects.moved" "$docs/Libraries/Demo Effects"
    compare "f, unlocked $unlocked" "$out/built.kvproj" "$out/f_built.kvproj"
    same_layers "f, unlocked $unlocked" "$out/built.kvproj" "$out/f_built.kvproj" "$unlocked"
    finish
done
fi

# [SECTION] e: B while the audio loads
if [[ $cases == *e* ]]; then
variant e "i < 20"
start "$docs/Projects/e/e.kvproj" e
key_in_timeline b
sleep 0.3; footer e_loading
grep -q Playable "$log" && echo "e: the audio had loaded before B: not the case to show" || echo "e: B pressed while the audio loaded"
wait_job 0
footer e
save_as "$docs/Projects/e/e.kvproj" "$out/e_built.kvproj"
compare e "$out/built.kvproj" "$out/e_built.kvproj"
finish
fi
echo "load $(cut -d' ' -f1-3 /proc/loadavg)"
