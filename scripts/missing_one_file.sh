#!/usr/bin/env bash
# One sound file of a built project taken away while its folders stay, in the
# real window: Korvel on a private Xvfb display and a private PulseAudio
# server, driven with xdotool. The demo project is opened with every event
# unlocked, built with B and saved; in the same window the library tab is
# shown, and the file of the project's first layer is taken away as HOW says
# from every folder that holds it (the library's and the project's Audio
# folder, both of which stay). The window is shot once a second for WATCH
# shots (12 unless set; a shot takes 1-3 s on a busy machine) as
# $OUT/card_<n>.png, and the pixels in the card's header colour counted in
# each: the card shows when the count rises over the first shot's. Prints the counts and the seconds after the change.
#
#   scripts/missing_one_file.sh BUILD_DIR OUT_DIR [HOW]
#
# HOW: removed (the default) or unreadable (read permission taken away: only
# a plain user sees this, so it needs USER_KIND=plain, as the account
# korveltest with no real-time limit). DISPLAY_NUM picks the display (64
# unless set). Needs Xvfb, xdotool, ImageMagick's import and convert,
# pulseaudio and python3. Ends only the processes it started, by their ids.
set -euo pipefail
korvel="$(realpath "$1")/korvel"; out="$(realpath -m "$2")"; how="${3:-removed}"
num="${DISPLAY_NUM:-64}"; who="${USER_KIND:-root}"; watch="${WATCH:-12}"
source "$(dirname "$0")/private_session.sh"

plain_account
start_display_and_server
chmod 777 "$out/pulse" "$out/pulse/pulse.sock"
pactl load-module module-null-sink sink_name=out sink_properties=device.description=out >/dev/null
pactl set-default-sink out

home="$out/home"
docs="$home/Documents/Korvel"
project="$docs/Projects/Rainy Street/Rainy Street.kvproj"
export KV_RENDER_TIMING=1
jobs_ended() { grep -c RenderTiming "$log" || true; }
wait_job() {  # until more than $1 builds have ended, at most 120 s
    for _ in $(seq 1200); do [ "$(jobs_ended)" -gt "$1" ] && return 0; sleep 0.1; done
    echo "no build ended" >&2; return 1
}
save() {
    local before; before="$(stat -c %Y.%s "$project")"
    xdotool key ctrl+s
    for _ in $(seq 300); do [ "$(stat -c %Y.%s "$project")" != "$before" ] && break; sleep 0.1; done
    sleep 1
}
key_in_timeline() { xdotool mousemove 600 700; sleep 0.3; xdotool key "$1"; }
unlock_file() {  # every event unlocked (a build locks what it built)
    python3 - "$project" <<'EOF'
import json, sys
p = json.load(open(sys.argv[1]))
for e in p["events"]: e["locked"] = False
json.dump(p, open(sys.argv[1], "w"), indent=1)
EOF
}
first_layer_file() {  # the file name of the saved project's first layer with a file
    python3 - "$project" <<'EOF'
import json, os, sys
p = json.load(open(sys.argv[1]))
print(next(os.path.basename(r["filepath"]) for r in p["results"] if r.get("filepath")))
EOF
}
# Pixels near the theme's attention colour in a shot: the card's header and
# the count on the Library tab.
card_pixels() {
    convert "$1" -fuzz 12% -fill black +opaque "#00B4DC" -fill white -opaque "#00B4DC" \
        -format "%[fx:int(mean*w*h+0.5)]" info:
}

install_demo_once
unlock_file
start_korvel "$project" open
playable
key_in_timeline b
wait_job 0
save
name="$(first_layer_file)"
mapfile -t copies < <(find "$docs" -name "$name" -type f)
echo "taking away $name (${#copies[@]} copies: ${copies[*]})"
xdotool mousemove 1050 110 click 1  # the Library tab (the window as it opens on a 1600x900 screen)
sleep 1
import -window root "$out/card_0.png"
base="$(card_pixels "$out/card_0.png")"
for f in "${copies[@]}"; do
    case "$how" in
        removed) mv "$f" "$f.away" ;;
        unreadable) chmod 000 "$f" ;;
    esac
done
t0=$(date +%s.%N)
shown=""
for n in $(seq "$watch"); do
    sleep 1
    import -window root "$out/card_$n.png"
    px="$(card_pixels "$out/card_$n.png")"
    at="$(python3 -c "import sys,time; print(round(time.time()-float(sys.argv[1]),1))" "$t0")"
    echo "  $at s: $px header-colour pixels (before the change: $base)"
    if [ -z "$shown" ] && [ "$px" -gt "$base" ]; then shown="$at"; fi
done
echo "card shown: ${shown:-no} ${shown:+s after the change}"
for f in "${copies[@]}"; do
    case "$how" in
        removed) mv "$f.away" "$f" ;;
        unreadable) chmod 644 "$f" ;;
    esac
done
finish
