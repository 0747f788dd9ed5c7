#!/usr/bin/env bash
# Backups of projects that share a folder, and backups kept aside, with
# Korvel's real window on a private display and sound server, driven with
# xdotool. Each case starts from copies of the demo project ("Rainy
# Street"); an edit is three Spots (key 1), unsaved.
#   neighbour  projects A and B in one folder. B's window is killed
#              (SIGKILL) while its end of session writes its backup, after
#              the backup's last byte (the disk slowed where it syncs, as
#              scripts/backup_kill.sh does); then A opens, and A's end of
#              session writes A's own backup; then B starts again. Prints
#              B's leftover after each step and what B's start recovered.
#   neighbour_save  as neighbour, with A open before B's kill: A's own
#              backup is its first look at the folder after it.
#   kept       two windows on one project, both ended with SIGTERM; a third
#              keeps one's backup aside and is killed 2.5 s after it shows;
#              a fourth, then a fifth start the project. Prints what each
#              start's log says of the kept backup.
#   fulldrive  a project on a 32 MiB exFAT drive (no hard links) with three
#              Spots unsaved; another window on it was killed after its
#              backup's last byte (its whole backup left as slot 0's
#              temporary); the drive fills, and the window's end of session
#              (SIGTERM) writes its backup. Prints whether the killed
#              window's backup is still there.
#
#   scripts/shared_backups.sh BUILD_DIR OUT_DIR
#
# CASES picks the cases (both unless set); KORVEL the program (BUILD_DIR's
# korvel unless set); DISPLAY_NUM the display (101 unless set); HOLD the
# seconds each sync is held (4 unless set). Runs as the caller. Ends only
# the processes it started, by their ids. Needs Xvfb, xdotool, pulseaudio,
# strace and python3; fulldrive needs exfatprogs and exfat-fuse.
set -euo pipefail
build="$(realpath "$1")"; out="$(realpath -m "$2")"
num="${DISPLAY_NUM:-101}"; cases="${CASES:-neighbour neighbour_save kept fulldrive}"; hold="${HOLD:-4}"
who=root
korvel="${KORVEL:-$build/korvel}"
source "$(dirname "$0")/private_session.sh"

# [SECTION] The display and the sound server
start_display_and_server
pactl load-module module-null-sink sink_name=out sink_properties=device.description=out >/dev/null
pactl set-default-sink out

# [SECTION] Driving the window
home="$out/home"
docs="$home/Documents/Korvel"
log=""
alive() { kill -0 "$1" 2>/dev/null; }
key_in_timeline() { xdotool mousemove 800 700; sleep 0.3; xdotool key "$1"; sleep 0.8; }
three_spots() { for _ in 1 2 3; do key_in_timeline 1; key_in_timeline Right; done; }
events_in() {
    python3 - "$1" <<'EOF'
import json, sys
try:
    print(len(json.load(open(sys.argv[1]))["events"]))
except Exception as e:
    print("unreadable")
EOF
}
# As start_korvel, for a second window beside a running one: a runtime
# folder of its own, so that it opens the file itself rather than handing it
# to the first.
start_second() {
    log="$out/$2.log"
    mkdir -p "$home/second"
    (cd "$out" && exec env HOME="$home" XDG_RUNTIME_DIR="$home/second" XDG_CONFIG_HOME="$home/config" \
        XDG_DATA_HOME="$home/data" "$korvel" "$1") > "$log" 2>&1 &
    app=$!
    for _ in $(seq 300); do grep -q "First frame drawn" "$log" 2>/dev/null && break; sleep 0.1; done
}
# Raises the window of process PID and gives it the keys.
focus_window() {
    local w
    for w in $(xdotool search --onlyvisible --pid "$1" 2>/dev/null); do
        xdotool windowraise "$w" windowfocus "$w" 2>/dev/null || true
    done
    sleep 0.5
}
leftovers() { find "$1" -name '*.tmp-*' -printf '%P ' | sed 's/ $//'; }
# Ends the window `app` with SIGTERM (its end of session) and waits for it.
end_session() { kill -TERM "$app"; wait "$app" 2>/dev/null || true; app=""; }
# Ends the window `app` with SIGTERM and kills it once it syncs a file whose
# path matches PATTERN (a regular expression over strace's output).
kill_in_write() {
    local pattern="$1" trace="$out/$2.strace" tracer killed=no
    strace -f -y -qq -o "$trace" -e trace=fsync -e inject=fsync:delay_enter="${hold}000000" -p "$app" \
        2> "$trace.err" &
    tracer=$!; pids+=("$tracer")
    sleep 1
    kill -TERM "$app"
    for _ in $(seq 600); do
        if grep -q "fsync([0-9]*<[^>]*$pattern" "$trace" 2>/dev/null; then
            kill -KILL "$app"; killed=yes; break
        fi
        alive "$app" || break
        sleep 0.05
    done
    wait "$app" 2>/dev/null || true; app=""
    wait "$tracer" 2>/dev/null || true
    echo "$killed"
}

# [SECTION] The demo content
install_demo_once

# [SECTION] The cases
for c in $cases; do
    case "$c" in
    neighbour)
        variant neighbour
        folder="$docs/Projects/neighbour"
        mv "$folder/neighbour.kvproj" "$folder/A.kvproj"; cp "$folder/A.kvproj" "$folder/B.kvproj"
        saved="$(events_in "$folder/B.kvproj")"
        start_korvel "$folder/B.kvproj" neighbour_B; playable
        three_spots
        killed="$(kill_in_write 'Backups/B\.backup0\.kvproj\.tmp-' neighbour_B)"
        temp_of_b() { for t in "$folder"/Backups/B.backup0.kvproj.tmp-*; do [ -f "$t" ] && events_in "$t" && return; done; echo none; }
        after_kill="$(temp_of_b)"
        start_korvel "$folder/A.kvproj" neighbour_A; playable
        after_open="$(temp_of_b)"
        three_spots
        end_session
        a_backup="$(events_in "$folder/Backups/A.backup1.kvproj")"
        after_backup="$(temp_of_b)"
        start_korvel "$folder/B.kvproj" neighbour_B_again; playable
        recovered="$(grep -c "Crash lock detected" "$log" || true)"
        end_session
        now="$saved"
        [ "$recovered" = 0 ] || now="$(events_in "$folder/Backups/B.backup1.kvproj")"
        echo "neighbour: B killed in its backup's write: $killed; events in B's unfinished backup after the" \
            "kill: $after_kill, after A's open: $after_open, after A's own backup ($a_backup events): $after_backup;" \
            "B's start recovered: $recovered, events saved $saved, killed window $((saved + 3)), B's start $now;" \
            "leftovers now: [$(leftovers "$folder")]"
        grep -h "^\[Recovery\]" "$out"/neighbour_A.log "$out"/neighbour_B_again.log | sed 's/^/    /' || true
        ;;
    neighbour_save)
        # A open first: its own end-of-session backup is its first look at
        # the Backups folder after B's kill.
        variant neighbour_save
        folder="$docs/Projects/neighbour_save"
        mv "$folder/neighbour_save.kvproj" "$folder/A.kvproj"; cp "$folder/A.kvproj" "$folder/B.kvproj"
        saved="$(events_in "$folder/B.kvproj")"
        start_korvel "$folder/A.kvproj" neighbour_save_A; playable
        first=$app; pids+=("$first")
        start_second "$folder/B.kvproj" neighbour_save_B; playable
        three_spots
        killed="$(kill_in_write 'Backups/B\.backup0\.kvproj\.tmp-' neighbour_save_B)"
        temp_of_b() { for t in "$folder"/Backups/B.backup0.kvproj.tmp-*; do [ -f "$t" ] && events_in "$t" && return; done; echo none; }
        after_kill="$(temp_of_b)"
        app=$first
        focus_window "$first"
        three_spots
        end_session; pids=("${pids[@]/#$first/}")
        a_backup="$(events_in "$folder/Backups/A.backup1.kvproj")"
        after_backup="$(temp_of_b)"
        start_korvel "$folder/B.kvproj" neighbour_save_B_again; playable
        recovered="$(grep -c "Crash lock detected" "$log" || true)"
        end_session
        now="$saved"
        [ "$recovered" = 0 ] || now="$(events_in "$folder/Backups/B.backup1.kvproj")"
        echo "neighbour_save: B killed in its backup's write: $killed; events in B's unfinished backup after the" \
            "kill: $after_kill, after A's own backup ($a_backup events): $after_backup; B's start recovered:" \
            "$recovered, events saved $saved, killed window $((saved + 3)), B's start $now;" \
            "leftovers now: [$(leftovers "$folder")]"
        grep -h "^\[Recovery\]" "$out"/neighbour_save_A.log "$out"/neighbour_save_B_again.log | sed 's/^/    /' || true
        ;;
    kept)
        variant kept
        folder="$docs/Projects/kept"; file="$folder/kept.kvproj"
        saved="$(events_in "$file")"
        start_korvel "$file" kept_A; playable
        three_spots
        first=$app; pids+=("$first")
        start_second "$file" kept_B; playable
        three_spots; three_spots
        second=$app; pids+=("$second")
        app=$first; end_session; pids=("${pids[@]/#$first/}")
        app=$second; end_session; pids=("${pids[@]/#$second/}")
        slots=""
        for n in 1 2 3; do [ -f "$folder/Backups/kept.backup$n.kvproj" ] && slots+=" $n:$(events_in "$folder/Backups/kept.backup$n.kvproj")"; done
        start_korvel "$file" kept_C; playable
        shown=no
        for _ in $(seq 100); do grep -q "Kept the backup .* of another window that ended as" "$log" && shown=yes && break; sleep 0.1; done
        sleep 2.5
        kill -KILL "$app"; wait "$app" 2>/dev/null || true; app=""
        kept_files=""
        for k in "$folder"/Backups/*.kept*.kvproj; do [ -f "$k" ] && kept_files+=" $(basename "$k"):$(events_in "$k")"; done
        echo "kept: events saved $saved, window A $((saved + 3)), window B $((saved + 6)); slots after both ended:$slots;" \
            "the third start named a kept backup: $shown; kept files after it was killed:$kept_files"
        grep -h "^\[Recovery\]" "$out/kept_C.log" | sed 's/^/    C: /' || true
        for w in D E; do
            start_korvel "$file" "kept_$w"; playable
            end_session
            echo "  start $w: recovered $(grep -c "Crash lock detected" "$log" || true);" \
                "names the kept backup: $(grep -c "Still kept aside: .*kept" "$log" || true)"
            grep -h "^\[Recovery\]" "$log" | sed "s/^/    $w: /" || true
        done
        ;;
    fulldrive)
        image="$out/drive.img"; drive="$out/drive"
        rm -f "$image"; truncate -s 32M "$image"; mkfs.exfat "$image" >/dev/null
        loop="$(losetup --find --show "$image")"
        mkdir -p "$drive"; mount.exfat-fuse "$loop" "$drive"
        for _ in $(seq 100); do [ "$(stat -f -c %T "$drive")" = fuseblk ] && break; sleep 0.1; done
        variant fulldrive
        cp -r "$docs/Projects/fulldrive" "$drive/"
        folder="$drive/fulldrive"
        start_korvel "$folder/fulldrive.kvproj" fulldrive; playable
        three_spots
        # The id of a process that has ended stands for the killed window.
        ended="$(bash -c 'echo $$')"
        mkdir -p "$folder/Backups"
        unfinished="$folder/Backups/fulldrive.backup0.kvproj.tmp-$ended-7"
        cp "$folder/fulldrive.kvproj" "$unfinished"
        # Down to the last cluster: the copy a backup kept aside needs finds no room.
        for size in 64k 4k 512; do dd if=/dev/zero of="$drive/fill$size" bs=$size status=none 2>/dev/null || true; done
        end_session
        if [ -f "$unfinished" ]; then left="still there ($(events_in "$unfinished") events)"; else left="removed"; fi
        echo "fulldrive: the killed window's whole backup after this window's end of session on the full drive: $left;" \
            "kept copies: [$(find "$folder/Backups" -name '*.kept*' -printf '%P ' | sed 's/ $//')]"
        grep -h "^\[AutoSave\]\|^\[Recovery\]" "$log" | sed 's/^/    /' || true
        rm -f "$drive"/fill*
        umount "$drive" || umount -l "$drive"
        losetup --detach "$loop" || true
        ;;
    *) echo "[shared_backups] unknown case: $c" >&2 ;;
    esac
done
