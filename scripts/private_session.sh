# Sourced by the scripts that run Korvel's real window: with $out and $num
# set, a private display number and sound server socket under $out, an empty
# ALSA configuration (so nothing reaches the machine's own devices), and an
# exit that ends only what the script started: the ids in `pids` and the
# program in `app` (as a plain user, runuser, which hands the signal on).
# The functions below use `who` (plain: the account korveltest) and `log`.
mkdir -p "$out/pulse" "$out/home"
export DISPLAY=":$num" PULSE_SERVER="unix:$out/pulse/pulse.sock" ALSA_CONFIG_PATH="$out/asound.conf"
: > "$out/asound.conf"
pids=()
app=""
cleanup() {
    # A program stopped on purpose cannot take its end until it runs again.
    if [ -n "$app" ]; then kill -CONT "$app" 2>/dev/null || true; kill "$app" 2>/dev/null || true; fi
    for p in "${pids[@]}"; do
        kill -CONT "$p" 2>/dev/null || true
        kill "$p" 2>/dev/null || true
    done
    wait 2>/dev/null || true
}
trap cleanup EXIT

# The display (1600x900, open to a plain user's program) and the sound
# server, with no sink yet; waits until both answer. `pin` (a taskset
# prefix, unset for none) runs them on the cores it names; arguments are
# further options for the server.
start_display_and_server() {
    ${pin:-} Xvfb ":$num" -screen 0 1600x900x24 -nolisten tcp -ac > "$out/xvfb.log" 2>&1 & pids+=($!)
    printf 'default-sample-rate = 48000\nexit-idle-time = -1\n' > "$out/pulse/daemon.conf"
    env -u PULSE_SERVER HOME="$out/pulse" XDG_RUNTIME_DIR="$out/pulse" XDG_CONFIG_HOME="$out/pulse" \
        PULSE_RUNTIME_PATH="$out/pulse" PULSE_STATE_PATH="$out/pulse" PULSE_CONFIG="$out/pulse/daemon.conf" \
        ${pin:-} pulseaudio -n --daemonize=no --system=no --exit-idle-time=-1 --disallow-exit --disable-shm=yes \
        --use-pid-file=no --log-target=stderr "$@" \
        -L "module-native-protocol-unix socket=$out/pulse/pulse.sock auth-anonymous=1" > "$out/pulse.log" 2>&1 &
    pids+=($!)
    for _ in $(seq 100); do pactl info >/dev/null 2>&1 && xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.1; done
}

# Starts Korvel ($korvel) on FILE (none: "") with its log as $out/NAME.log,
# its folders under $home, as the caller or (who=plain) as the account
# korveltest with no real-time limit; waits for its first frame. Its id
# (runuser's, for a plain user) is kept in `app`.
start_korvel() {
    log="$out/$2.log"
    local run=(env HOME="$home" XDG_RUNTIME_DIR="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data")
    if [ "$who" = plain ]; then
        mkdir -p "$home"; chown -R korveltest "$home"
        (cd "$out" && exec runuser -u korveltest -- bash -c 'ulimit -r 0; exec "$@"' _ "${run[@]}" \
            "$korvel" ${1:+"$1"}) > "$log" 2>&1 &
    else
        (cd "$out" && exec "${run[@]}" "$korvel" ${1:+"$1"}) > "$log" 2>&1 &
    fi
    app=$!
    for _ in $(seq 300); do grep -q "First frame drawn" "$log" 2>/dev/null && break; sleep 0.1; done
}

# The program's own id: under runuser (who=plain), $app is runuser's, and
# the program its child.
program() { if [ "$who" = plain ]; then pgrep -P "$app" | head -1; else echo "$app"; fi; }
# Ends the window `start_korvel` started and waits for it.
finish() { kill "$app" 2>/dev/null || true; wait "$app" 2>/dev/null || true; app=""; }
# Until the window's log says it is playable, and a second more; at most 15
# minutes, then it says so and fails. (A minute was too short for a large
# project on a loaded machine: what the script did next landed on the
# open's loading overlay, which takes no input, and read as lost clicks.)
playable() {
    for _ in $(seq 9000); do
        if grep -q "Playable" "$log"; then sleep 1; return 0; fi
        sleep 0.1
    done
    echo "the window never said it was playable ($log)" >&2
    return 1
}
# The account a plain user's Korvel runs as (who=plain), made when missing.
plain_account() {
    [ "$who" != plain ] || id korveltest >/dev/null 2>&1 ||
        useradd --system --no-create-home --shell /usr/sbin/nologin korveltest
}

# A copy of the demo project ("Rainy Street") as NAME/NAME.kvproj in a folder
# of its own among the projects of `docs`, with no backups and no lock.
variant() {
    rm -rf "${docs:?}/Projects/$1"; mkdir -p "$docs/Projects/$1"
    cp -r "$docs/Projects/Rainy Street/." "$docs/Projects/$1/"
    rm -rf "$docs/Projects/$1/Backups" "$docs/Projects/$1/"*.lock
    mv "$docs/Projects/$1/Rainy Street.kvproj" "$docs/Projects/$1/$1.kvproj"
}

# The demo project and its libraries, installed by a first start of the
# program when `docs` holds none yet. `start_korvel` and the caller's `finish`
# run and end the window; `home` and `docs` name its folders.
install_demo_once() {
    [ -f "$docs/Projects/Rainy Street/Rainy Street.kvproj" ] && return 0
    start_korvel "" install
    for _ in $(seq 300); do [ -f "$home/data/Korvel/Demo Effects.kvlib" ] && break; sleep 0.1; done
    sleep 2
    finish
}
