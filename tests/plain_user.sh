#!/usr/bin/env bash
# Runs a test program as a designer runs Korvel: a plain user with no
# real-time limit (ulimit -r 0), so the audio threads take the path where
# the kernel refuses real-time scheduling. As root it runs the program as
# the account korveltest, made when missing (no home, no login); as any
# other user it runs it as that user.
#
#   tests/plain_user.sh PROGRAM [ARGUMENTS...]
#
# Exits 77 (skipped, with the reason) where no plain user can be had.
set -euo pipefail
user=korveltest
if [ "$(id -u)" != 0 ]; then
    ulimit -r 0
    exec "$@"
fi
# Several of these run at once (shards of one binary): one makes the account
# while the others wait, rather than fail to make it a second time.
made=0
{
    flock 9
    if id "$user" >/dev/null 2>&1 || useradd --system --no-create-home --shell /usr/sbin/nologin "$user"; then
        made=1
    fi
} 9>"${TMPDIR:-/tmp}/korvel-plain-user.lock"
if [ "$made" != 1 ]; then
    echo "skipped: no plain user: the account $user cannot be made"
    exit 77
fi
# The test environment's folders are root's: the user gets its own.
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
chown "$user" "$home"
export HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_DOCUMENTS_DIR="$home/Documents" \
    XDG_RUNTIME_DIR="$home" TMPDIR="$home"
if ! runuser -u "$user" -- test -x "$1"; then
    echo "skipped: the user $user cannot run $1 (a folder on its way is closed to it)"
    exit 77
fi
runuser -u "$user" -- bash -c 'ulimit -r 0 && exec "$@"' plain_user "$@"
