#!/usr/bin/env bash
# Sound lost under load, Korvel beside pacat in one run on one private
# PulseAudio server: each plays a steady tone (Korvel's on top of a project of
# many voices) with a 200 ms buffer into a null sink of its own; both sinks'
# monitors are recorded, and every run of silence in a recording is sound the
# server played while the client had given it nothing. Lost = silent time
# over time played.
#
#   scripts/output_loss.sh BUILD_DIR OUT_DIR [SECONDS] [EVENTS] [USER]
#
# USER (a plain account) runs the server and both players with no real-time
# limit (ulimit -r 0); without it they run as the caller. LOAD busy loops
# (6 unless set; 0 for none) share cores 2-7 with everything else. KIT=1
# offers the server and Korvel a RealtimeKit, as a desktop does (the tests'
# stand-in, run by the caller, who must be allowed to grant real-time
# scheduling), on a private system bus; without it they find no system bus.
set -euo pipefail
build="$(realpath "$1")"; out="$(realpath -m "$2")"
seconds="${3:-900}"; events="${4:-2000}"; user="${5:-}"; load="${LOAD:-6}"; kit="${KIT:-0}"
soak="$build/bench/korvel_output_soak"
pin="taskset -c 2-7"
mkdir -p "$out"; chmod 777 "$out"
[ -z "$user" ] || chown "$user" "$out"  # the server keeps its runtime files there
mkdir -p "$out/pids"; chmod 777 "$out/pids"
# Runs a command as USER (no rtprio) or as the caller; NAME keeps its pid
# (the command's own, after exec) for the end.
as() {
    local name="$1"; shift
    local line="echo \$\$ > $out/pids/$name; exec $*"
    if [ -n "$user" ]; then runuser -u "$user" -- bash -c "ulimit -r 0; $line"; else bash -c "$line"; fi
}
printf 'default-sample-rate = 48000\nexit-idle-time = -1\n' > "$out/daemon.conf"
export PULSE_SERVER="unix:$out/pulse.sock" ALSA_CONFIG_PATH="$out/asound.conf"
: > "$out/asound.conf"; chmod 644 "$out"/*.conf
pids=()
stop() { if [ -f "$out/pids/$1" ]; then kill "$(cat "$out/pids/$1")" 2>/dev/null || true; fi; rm -f "$out/pids/$1"; }
cleanup() {
    for f in "$out"/pids/*; do [ -f "$f" ] && stop "$(basename "$f")"; done
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
}
trap cleanup EXIT

export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$out/system_bus_socket"
if [ "$kit" = 1 ]; then
    cat > "$out/bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>system</type><listen>unix:path=$out/system_bus_socket</listen><auth>EXTERNAL</auth>
<policy context="default"><allow user="*"/><allow own="*"/><allow send_destination="*"/><allow receive_sender="*"/></policy>
</busconfig>
EOF
    dbus-daemon --config-file="$out/bus.conf" --nofork --nopidfile 2> "$out/bus.log" & pids+=($!)
    for _ in $(seq 100); do [ -S "$out/system_bus_socket" ] && break; sleep 0.1; done
    "$build/tests/korvel_fake_realtime_kit" grant 20 200000 > "$out/realtime_kit.log" 2>&1 & pids+=($!)
    for _ in $(seq 100); do grep -q ready "$out/realtime_kit.log" && break; sleep 0.1; done
fi
as server "env HOME=$out XDG_RUNTIME_DIR=$out XDG_CONFIG_HOME=$out PULSE_RUNTIME_PATH=$out PULSE_STATE_PATH=$out \
    PULSE_CONFIG=$out/daemon.conf $pin pulseaudio -n --daemonize=no --system=no --exit-idle-time=-1 \
    --disallow-exit --disable-shm=yes --use-pid-file=no --log-target=stderr \
    -L 'module-native-protocol-unix socket=$out/pulse.sock auth-anonymous=1'" 2> "$out/daemon.log" &
for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
for sink in korvel pacat; do
    pactl load-module module-null-sink sink_name=$sink channels=2 sink_properties=device.description=$sink >/dev/null
done
pactl set-default-sink korvel
$soak tone $((seconds + 30)) "$out/tone.f32"; chmod 644 "$out/tone.f32"

for i in $(seq "$load"); do $pin yes > /dev/null & pids+=($!); done
for sink in korvel pacat; do
    as rec_$sink "$pin parec --device=$sink.monitor --format=float32le --rate=48000 --channels=1 --latency-msec=1000 --raw" \
        > "$out/$sink.f32" &
done
sleep 1
as pacat "$pin pacat --device=pacat --format=float32le --rate=48000 --channels=2 --latency-msec=200 --raw \
    < $out/tone.f32" &
as korvel "$pin $soak play $seconds $events" | tee "$out/korvel.log"
stop pacat
sleep 1.5  # the recorders take the last of it
cleanup; pids=()
$soak gaps "$out/korvel.f32" "$out/pacat.f32" | tee "$out/gaps.txt"
rm -f "$out/tone.f32"
