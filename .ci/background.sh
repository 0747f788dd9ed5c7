# Work that CI runs in the background beside its steps: one process group
# of its own, waited for with a bound and a look at whether it still runs,
# and ended at exit only while that group is known to be this script's.
# Sourced by .ci/run; tests/ci/background_test.sh tries each rule.
#
#   ci_group_start COMMAND...     starts it; its leader's number in ci_group
#   ci_group_wait FILE SECONDS    waits for FILE, which the group writes
#   ci_group_end                  ends the group if it is still ours

ci_group=

# A process group of its own, so that the script ends what it started, and
# only that, however it ends; not a session of its own, which the kernel's
# automatic grouping would give a share of the processor equal to the
# script's whatever the class.
ci_group_start() {
  set -m
  "$@" &
  ci_group=$!
  set +m
}

# The leader's state, parent and group, read from /proc: a number kept from
# the start names another's process once the leader was collected and the
# number handed out again. Prints "STATE PPID PGRP", or fails.
ci_group_leader() {
  [ -n "$ci_group" ] || return 1
  local stat
  stat="$(cat "/proc/$ci_group/stat" 2>/dev/null)" || return 1
  # The command's name, in parentheses, may hold spaces.
  stat="${stat##*) }"
  local state ppid pgrp
  read -r state ppid pgrp _ <<<"$stat"
  echo "$state $ppid $pgrp"
}

# Whether ci_group still names the group this script started: its leader is
# this shell's child (collected or not) and leads its own group. A zombie
# leader holds its number, so its group cannot be another's yet.
ci_group_ours() {
  local state ppid pgrp
  read -r state ppid pgrp < <(ci_group_leader) || return 1
  [ "$ppid" = "$$" ] && [ "$pgrp" = "$ci_group" ]
}

ci_group_running() {
  local state ppid pgrp
  read -r state ppid pgrp < <(ci_group_leader) || return 1
  [ "$ppid" = "$$" ] && [ "$pgrp" = "$ci_group" ] && [ "$state" != Z ] && [ "$state" != X ]
}

# Waits for FILE, written by the group, at most SECONDS; fails with a line
# that says why when the group ended without writing it or ran past the
# bound, rather than waiting for ever on a group that is gone.
ci_group_wait() {
  local file="$1" seconds="$2"
  local until=$(( $(date +%s) + seconds ))
  while [ ! -f "$file" ]; do
    if ! ci_group_running; then
      # It may have written the file just before it ended.
      [ -f "$file" ] && return 0
      echo "[ci] the background work ended without writing $file"
      return 1
    fi
    if [ "$(date +%s)" -ge "$until" ]; then
      echo "[ci] $file not written within $seconds s"
      return 1
    fi
    sleep 1
  done
}

# Ends the group, and only while it is ours; then collects its leader, so
# that the number is not kept past the process it named.
ci_group_end() {
  if ci_group_ours; then
    kill -- -"$ci_group" 2>/dev/null || true
    wait "$ci_group" 2>/dev/null || true
  fi
  ci_group=
}
