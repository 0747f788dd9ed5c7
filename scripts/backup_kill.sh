#!/usr/bin/env bash
# A window killed (SIGKILL) while it writes a backup, and the next start of
# the project: Korvel's real window on a private display and sound server,
# driven with xdotool. A fresh home installs the demo content; each case
# starts from a copy of the demo project ("Rainy Street") in a folder of its
# own, adds three Spots (key 1, unsaved) and ends the session with SIGTERM,
# which writes a backup. The disk is slowed where the write makes its data
# durable (strace holds each fsync for HOLD seconds, 4 unless set), and the
# window is killed inside that wait:
#   sound    at the first sound copied into Backups/Audio
#   backup   at the new backup's own file, written to its last byte
#   taken    as backup, with slot 0 then holding an older backup (a copy of
#            the saved file dated before it), so the whole leftover cannot
#            become slot 0 and is kept aside
# Then the project is started again; its session is ended with SIGTERM so
# that what it opened is written as a backup and can be read. Prints one line
# per case: the leftovers (".tmp-" files) after the kill and after the next
# start, whether the start recovered, and the events the recovered project
# holds against the killed window's.
#
#   scripts/backup_kill.sh BUILD_DIR OUT_DIR
#
# CASES picks the cases (both unless set); DISPLAY_NUM the display (100
# unless set); USER plain runs Korvel as the account korveltest with no
# real-time limit (ulimit -r 0), as a designer runs it. Ends only the
# processes it started, by their ids. Needs Xvfb, xdotool, pulseaudio,
# strace and python3.
set -euo pipefail
build="$(realpath "$1")"; out="$(realpath -m "$2")"
num="${DISPLAY_NUM:-100}"; cases="${CASES:-sound backup}"; hold="${HOLD:-4}"
who="${USER_KIND:-${USER:-root}}"; [ "$who" = plain ] || who=root
korvel="$build/korvel"
source "$(dirname "$0")/private_session.sh"

# [SECTION] The display and the sound server
start_display_and_server
chmod 777 "$out/pulse" "$out/pulse/pulse.sock"
pactl load-module module-null-sink sink_name=out sink_properties=device.description=out >/dev/null
pactl set-default-sink out

# [SECTION] Driving the window
home="$out/home"
docs="$home/Documents/Korvel"
log=""
plain_account
alive() { kill -0 "$app" 2>/dev/null; }
key_in_timeline() { xdotool mousemove 800 700; sleep 0.3; xdotool key "$1"; sleep 0.8; }
events_in() {
    python3 - "$1" <<'EOF'
import json, sys
try:
    print(len(json.load(open(sys.argv[1]))["events"]))
except Exception as e:
    print("unreadable")
EOF
}
leftovers() { find "$1" -name '*.tmp-*' -printf '%P ' | sed 's/ $//'; }

# [SECTION] The demo content
install_demo_once

# [SECTION] The cases
for c in $cases; do
    folder="$docs/Projects/$c"
    file="$folder/$c.kvproj"
    variant "$c"
    saved="$(events_in "$file")"
    start_korvel "$file" "$c"; playable
    for _ in 1 2 3; do key_in_timeline 1; key_in_timeline Right; done
    pid="$(program)"
    case "$c" in
        sound) pattern="Backups/Audio/[^>]*\\.tmp-" ;;
        backup | taken) pattern="Backups/[^/>]*\\.backup0\\.kvproj\\.tmp-" ;;
        *) echo "[backup_kill] unknown case: $c" >&2; continue ;;
    esac
    trace="$out/$c.strace"
    strace -f -y -qq -o "$trace" -e trace=fsync -e inject=fsync:delay_enter="${hold}000000" -p "$pid" \
        2> "$out/$c.strace.err" &
    tracer=$!; pids+=("$tracer")
    sleep 1
    # To the program itself: runuser would end it with SIGKILL 2 s after
    # handing the signal on.
    kill -TERM "$pid"
    killed=no
    for _ in $(seq 600); do
        if grep -q "fsync([0-9]*<[^>]*$pattern" "$trace" 2>/dev/null; then
            kill -KILL "$pid"; killed=yes; break
        fi
        alive || break
        sleep 0.05
    done
    wait "$app" 2>/dev/null || true; app=""
    wait "$tracer" 2>/dev/null || true
    after_kill="$(leftovers "$folder")"
    in_temp="-"
    for t in "$folder"/Backups/*.backup0.kvproj.tmp-*; do [ -f "$t" ] && in_temp="$(events_in "$t")"; done
    if [ "$c" = taken ]; then
        cp "$file" "$folder/Backups/$c.backup0.kvproj"
        touch -d "-1 hour" "$folder/Backups/$c.backup0.kvproj"
        [ "$who" != plain ] || chown -R korveltest "$folder"
    fi
    # The next start of the project, ended so that it writes what it opened.
    start_korvel "$file" "${c}_again"; playable
    after_start="$(leftovers "$folder")"
    recovered="$(grep -c "Crash lock detected" "$log" || true)"
    kill -TERM "$(program)"; wait "$app" 2>/dev/null || true; app=""
    # A start that recovered nothing has nothing unsaved to back up: it holds
    # the saved file's events.
    now="$saved"
    [ "$recovered" = 0 ] || now="$(events_in "$folder/Backups/$c.backup1.kvproj")"
    echo "$c ($who): killed in the write: $killed; leftovers after the kill: [${after_kill}] (events in the" \
        "backup's temporary: $in_temp); after the next start: [${after_start}]; recovered: $recovered;" \
        "events saved $saved, killed window $((saved + 3)), the next start $now"
    grep -h "^\[Recovery\]" "$log" | sed 's/^/    /' || true
    ls "$folder/Backups" | grep -F ".kept" | sed 's/^/    kept aside: /' || true
done
