#!/usr/bin/env bash
# Whether a close asks, and what the end of a session backs up, after an undo
# or a redo across a save and after the video is imported or unloaded:
# Korvel's real window on a private display and sound server, driven with
# xdotool. A fresh home installs the demo content; each case starts from a
# copy of the demo project ("Rainy Street") in a folder of its own:
#   undo        the first event selected (Down), M, Ctrl+S, Ctrl+Z, close
#   redo        the same, then Ctrl+Shift+Z back to the saved state, close
#   edit        M, Ctrl+S, Ctrl+Z, Down, Ctrl+L (another edit after the undo), close
#   ctrlw       M, Ctrl+S, Ctrl+Z, Ctrl+W
#   import      File > Import Video... (a 6 s clip made with FFmpeg), close
#   importterm  the same, then SIGTERM
#   unload      a project whose file names the clip: the video's unload
#               button (the window then kept as <case>_unloaded.png), close
#   unloadterm  the same, then SIGTERM
#   badvideo    File > Import Video... of a file that is no video, close
#   volume      the transport bar's master volume handle dragged left, close
#   volumeterm  the same, then SIGTERM
#   volumedbl   a project saved at -6 dB: the handle double-clicked (0 dB), close
#   relink      a project whose file names a video moved away: the video
#               chooser the open shows is given the clip, close
#   relinkterm  the same, then SIGTERM
#   keywords    the third event selected, a word typed into its keywords
#               field and Enter, Ctrl+Z (back to the file), close
#   gainundo    the third event selected, its gain dragged down in the
#               inspector, Ctrl+Z (back to the file), close
#   weightundo  the same with its weight editor dragged up
#   mixterm     the Mixer tab: the master fader pressed and dragged down,
#               SIGTERM while the button is still held
#   reverbterm  the same with the reverb's Size knob dragged up
#   markers     File > Import Markers... (a session text of two markers and
#               a scene), close
#   markerssave Ctrl+S first, then the same import, Ctrl+S again (whether
#               that changed the file's bytes is told), close
# The window is kept as <case>_volume.png after the volume's change, as
# <case>_typed.png and <case>_undone.png around the keywords' undo, as
# <case>_dragged.png and <case>_undone.png around a drag's undo, and as
# <case>_held.png while a mixer control is held.
#
#   scripts/close_asks.sh BUILD_DIR OUT_DIR
#
# "close" is a click on the title bar's close button: a window still up 4 s
# later asked, one that is gone did not. Ctrl+W closes the project, not the
# window: whether it asked is told by the project's name still in the title
# bar (both kept as <case>_title.png). After SIGTERM the project's newest
# backup is read: whether there is one and the video it names. Prints one
# line per case, with the events the saved file mutes. CASES picks the cases
# (all unless set); DISPLAY_NUM the display (120 unless set). Controls are
# clicked where the default layout puts them: a 1280x720 window centred on a
# 1600x900 display. WHO=plain runs Korvel as the account korveltest with no
# real-time limit (ulimit -r 0), as tests/plain_user.sh does. Ends
# only the processes it started, by their ids. Needs Xvfb, xdotool, ffmpeg,
# pulseaudio and python3.
set -euo pipefail
build="$(realpath "$1")"; out="$(realpath -m "$2")"
num="${DISPLAY_NUM:-120}"; who="${WHO:-caller}"
cases="${CASES:-undo redo edit ctrlw import importterm unload unloadterm badvideo volume volumeterm volumedbl relink relinkterm keywords gainundo weightundo mixterm reverbterm markers markerssave}"
korvel="$build/korvel"
mkdir -p "$out"
[ "$who" != plain ] || chmod 755 "$out"
source "$(dirname "$0")/private_session.sh"

# [SECTION] The display, the sound server and the clip
start_display_and_server
[ "$who" != plain ] || chmod 777 "$out/pulse" "$out/pulse/pulse.sock"
pactl load-module module-null-sink sink_name=out sink_properties=device.description=out >/dev/null
pactl set-default-sink out
ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "testsrc=size=320x180:rate=24:d=6" \
    -c:v libx264 -preset veryfast -pix_fmt yuv420p "$out/clip.mp4"
printf 'this is not a video\n' > "$out/notes.mp4"
printf 'SESSION NAME:\tReel 1\nSAMPLE RATE:\t48000.000000\nTIMECODE FORMAT:\t25 Frame\n%b\n%b\n%b\n%b\n%b\n' \
    "M A R K E R S  L I S T I N G" "#\tLOCATION\tTIME REFERENCE\tUNITS\tNAME\tCOMMENTS" \
    "1\t00:00:02:00\t96000\tSamples\tDoor slam, spot high" "2\t00:00:05:00\t240000\tSamples\tGlass, spot mid" \
    "3\t00:00:08:00\t384000\tSamples\tscene, Kitchen" > "$out/markers.txt"

# [SECTION] Driving the window
# Where the default layout puts the transport bar's master volume handle (at
# 0 dB), the inspector's keywords field, the gain field and weight editor of
# the third event's form, the Mixer tab, the master fader's knob (at 0 dB)
# and the reverb's Size knob.
volume_x=1128; volume_y=425
keywords_x=930; keywords_y=188
gain_x=902; gain_y=379
weight_x=967; weight_y=240
mixer_x=956; mixer_y=110
master_x=1149; master_y=211
size_x=1231; size_y=276
home="$out/home"
docs="$home/Documents/Korvel"
log=""
alive() { kill -0 "$app" 2>/dev/null; }
shot() { ffmpeg -v error -y -f x11grab -video_size 1600x900 -i "$DISPLAY" -frames:v 1 "$out/$1.png"; }
title() { ffmpeg -v error -y -f x11grab -video_size 1600x130 -i "$DISPLAY" -frames:v 1 "$out/$1_title.png"; }
key_in_timeline() { xdotool mousemove 800 700; sleep 0.3; xdotool key "$1"; sleep 0.8; }
save() {  # Ctrl+S, until the file changes
    local before; before="$(stat -c %Y.%s "$1")"
    key_in_timeline ctrl+s
    for _ in $(seq 300); do [ "$(stat -c %Y.%s "$1")" != "$before" ] && break; sleep 0.1; done
    sleep 0.5
}
# The title bar's close button; "asked" when the window is still up 4 s later.
close_window() {
    xdotool mousemove 1416 110 click 1
    for _ in $(seq 40); do alive || break; sleep 0.1; done
    if alive; then title "$1"; echo asked; else echo "closed without asking"; fi
}
# File > Import Video... and the chooser given `path`.
import_video() {
    xdotool mousemove 258 110 click 1; sleep 0.8
    xdotool mousemove 263 147; sleep 0.8
    xdotool mousemove 400 147; sleep 0.5
    xdotool mousemove 421 242 click 1
    choose_video "$1"
}
# File > Import Markers... and the chooser given `path`.
import_markers() {
    xdotool mousemove 258 110 click 1; sleep 0.8
    xdotool mousemove 263 147; sleep 0.8
    xdotool mousemove 400 147; sleep 0.5
    xdotool mousemove 421 264 click 1
    choose_file "Import Pro Tools Session Text" "$1"
}
# The video chooser, once it shows, given `path`.
choose_video() { choose_file "Select a video file for reference" "$1"; }
# The chooser titled `title`, once it shows, given `path`.
choose_file() {
    local dialog=""
    for _ in $(seq 100); do
        dialog="$(xdotool search --name "$1" 2>/dev/null | head -1 || true)"
        [ -n "$dialog" ] && break; sleep 0.1
    done
    [ -n "$dialog" ] || { echo "[close_asks] no chooser \"$1\"" >&2; return 1; }
    shift
    sleep 1
    xdotool windowfocus --sync "$dialog" key --window "$dialog" ctrl+l; sleep 0.3
    xdotool type --window "$dialog" "$1"; sleep 0.3
    xdotool key --window "$dialog" Return
    sleep 3
}
# The muted events in a project file, and the video it names.
file_facts() {
    python3 - "$1" <<'EOF'
import json, sys
p = json.load(open(sys.argv[1]))
print(f"muted {sum(bool(e.get('muted')) for e in p['events'])}/{len(p['events'])}, "
      f"locked {sum(bool(e.get('locked')) for e in p['events'])}, "
      f"video \"{p.get('videoPath', '')}\", master {p.get('masterGain', 1.0):.3f}, "
      f"reverb size {p.get('reverb', {}).get('size', 0.5):.3f}, "
      f"keywords \"{p['events'][0].get('keywords', '') if p['events'] else ''}\", "
      f"third event gain {p['events'][2].get('gain', 1.0) if len(p['events']) > 2 else 1.0:.3f} "
      f"weight offset {p['events'][2].get('weightOffset', 0.0) if len(p['events']) > 2 else 0.0:.3f}")
EOF
}
# SIGTERM, then what the newest backup holds.
terminate() {
    kill -TERM "$app"
    for _ in $(seq 300); do alive || break; sleep 0.1; done
    local backup="$1/Backups/$2.backup1.kvproj"
    if [ -f "$backup" ]; then echo "backup: $(file_facts "$backup")"; else echo "no backup"; fi
}
# A copy of the demo project as Projects/$1/$1.kvproj; with $2 set, its file
# names that video; with $3 set, it keeps that master volume.
variant() {
    rm -rf "${docs:?}/Projects/$1"; mkdir -p "$docs/Projects/$1"
    cp -r "$docs/Projects/Rainy Street/Audio" "$docs/Projects/$1/"
    python3 - "$docs/Projects/Rainy Street/Rainy Street.kvproj" "$docs/Projects/$1/$1.kvproj" "${2:-}" "${3:-}" <<'EOF'
import json, sys
p = json.load(open(sys.argv[1]))
if sys.argv[3]:
    p["videoPath"] = sys.argv[3]
if sys.argv[4]:
    p["masterGain"] = float(sys.argv[4])
json.dump(p, open(sys.argv[2], "w"), indent=1)
EOF
}

# [SECTION] The demo content
install_demo_once

# [SECTION] The cases
for c in $cases; do
    file="$docs/Projects/$c/$c.kvproj"
    case "$c" in
        undo|redo|edit|ctrlw)
            variant "$c"
            start_korvel "$file" "$c"; playable
            key_in_timeline Down; key_in_timeline m
            save "$file"
            key_in_timeline ctrl+z
            [ "$c" != redo ] || key_in_timeline ctrl+shift+z
            # The undo left nothing selected.
            [ "$c" != edit ] || { key_in_timeline Down; key_in_timeline ctrl+l; }
            if [ "$c" = ctrlw ]; then
                key_in_timeline ctrl+w; sleep 2; title "$c"; result="title bar kept as ${c}_title.png"
                finish
            else
                result="$(close_window "$c")"
                finish
            fi
            echo "$c: $result; file: $(file_facts "$file")" ;;
        import|importterm|badvideo)
            variant "$c"
            start_korvel "$file" "$c"; playable
            if [ "$c" = badvideo ]; then import_video "$out/notes.mp4"; else import_video "$out/clip.mp4"; fi
            if [ "$c" = importterm ]; then result="$(terminate "$docs/Projects/$c" "$c")"; finish
            else result="$(close_window "$c")"; finish; fi
            echo "$c: $result; file: $(file_facts "$file")" ;;
        unload|unloadterm)
            variant "$c" "$out/clip.mp4"
            start_korvel "$file" "$c"; playable
            # The unload button at the video area's top right.
            xdotool mousemove 635 143 click 1; sleep 2
            ffmpeg -v error -y -f x11grab -video_size 1600x900 -i "$DISPLAY" -frames:v 1 "$out/${c}_unloaded.png"
            if [ "$c" = unloadterm ]; then result="$(terminate "$docs/Projects/$c" "$c")"; finish
            else result="$(close_window "$c")"; finish; fi
            echo "$c: $result; file: $(file_facts "$file")" ;;
        volume|volumeterm|volumedbl)
            if [ "$c" = volumedbl ]; then variant "$c" "" 0.5; else variant "$c"; fi
            start_korvel "$file" "$c"; playable
            if [ "$c" = volumedbl ]; then
                xdotool mousemove "$volume_x" "$volume_y"; sleep 0.5; xdotool click --repeat 2 --delay 80 1
            else
                xdotool mousemove "$volume_x" "$volume_y" mousedown 1; sleep 0.3
                for dx in 5 10 15 20 25 30; do xdotool mousemove "$((volume_x - dx))" "$volume_y"; sleep 0.1; done
                xdotool mouseup 1
            fi
            sleep 1; shot "${c}_volume"  # the handle's tooltip gives the level
            if [ "$c" = volumeterm ]; then result="$(terminate "$docs/Projects/$c" "$c")"; finish
            else result="$(close_window "$c")"; finish; fi
            echo "$c: $result; file: $(file_facts "$file")" ;;
        relink|relinkterm)
            variant "$c" "$out/moved/clip.mp4"
            start_korvel "$file" "$c"
            choose_video "$out/clip.mp4"
            playable
            if [ "$c" = relinkterm ]; then result="$(terminate "$docs/Projects/$c" "$c")"; finish
            else result="$(close_window "$c")"; finish; fi
            echo "$c: $result; file: $(file_facts "$file")" ;;
        keywords)
            variant "$c"
            start_korvel "$file" "$c"; playable
            # The third event, Whoosh Fast: a Bloom, whose form has the field.
            key_in_timeline Down; key_in_timeline Down; key_in_timeline Down
            xdotool mousemove "$keywords_x" "$keywords_y" click 1; sleep 0.5
            xdotool type --delay 60 "thunder"; sleep 0.3; xdotool key Return; sleep 0.8
            shot "${c}_typed"
            key_in_timeline ctrl+z; shot "${c}_undone"
            result="$(close_window "$c")"
            finish
            echo "$c: $result; file: $(file_facts "$file")" ;;
        gainundo|weightundo)
            variant "$c"
            start_korvel "$file" "$c"; playable
            # The third event, Whoosh Fast (a Bloom): its form at the inspector.
            key_in_timeline Down; key_in_timeline Down; key_in_timeline Down
            if [ "$c" = gainundo ]; then x=$gain_x; y=$gain_y; dx=-8; dy=0; else x=$weight_x; y=$weight_y; dx=0; dy=-6; fi
            xdotool mousemove "$x" "$y" mousedown 1; sleep 0.3
            for i in 1 2 3 4 5 6; do xdotool mousemove "$((x + i * dx))" "$((y + i * dy))"; sleep 0.1; done
            xdotool mouseup 1; sleep 0.8
            shot "${c}_dragged"
            key_in_timeline ctrl+z; shot "${c}_undone"
            result="$(close_window "$c")"
            finish
            echo "$c: $result; file: $(file_facts "$file")" ;;
        mixterm|reverbterm)
            variant "$c"
            start_korvel "$file" "$c"; playable
            xdotool mousemove "$mixer_x" "$mixer_y" click 1; sleep 1
            if [ "$c" = mixterm ]; then x=$master_x; y=$master_y; dy=8; else x=$size_x; y=$size_y; dy=-6; fi
            xdotool mousemove "$x" "$y" mousedown 1; sleep 0.3
            for i in 1 2 3 4 5; do xdotool mousemove "$x" "$((y + i * dy))"; sleep 0.1; done
            sleep 0.5; shot "${c}_held"
            # The button is still down: the drag has not ended.
            result="$(terminate "$docs/Projects/$c" "$c")"
            xdotool mouseup 1
            finish
            echo "$c: $result; file: $(file_facts "$file")" ;;
        markers|markerssave)
            variant "$c"
            start_korvel "$file" "$c"; playable
            # Written by Korvel itself before the import: a save after it
            # that keeps nothing more writes the same bytes.
            [ "$c" != markerssave ] || save "$file"
            import_markers "$out/markers.txt"
            shot "${c}_imported"
            result=""
            if [ "$c" = markerssave ]; then
                before="$(sha256sum < "$file")"
                save "$file"
                if [ "$(sha256sum < "$file")" = "$before" ]; then result="saved the same bytes; "
                else result="saved other bytes; "; fi
            fi
            result="$result$(close_window "$c")"
            finish
            echo "$c: $result; file: $(file_facts "$file")" ;;
        *) echo "[close_asks] unknown case: $c" >&2 ;;
    esac
done
