# Sourced by the scripts that run Korvel's real window: with $out and $num
# set, a private display number and sound server socket under $out, an empty
# ALSA configuration (so nothing reaches the machine's own devices), and an
# exit that ends only what the script started: the ids in `pids` and the
# program in `app` (as a plain user, runuser, which hands the signal on).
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
