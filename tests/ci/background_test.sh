#!/usr/bin/env bash
# The background work of CI (.ci/background.sh): a wait that ends whatever
# the group does, and an end that reaches only the group CI started. Each
# case runs in a shell of its own under a bound, so a wait that never ends
# fails here rather than hanging the suite.
#
#   tests/ci/background_test.sh
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
helpers="$here/../../.ci/background.sh"
work="$(mktemp -d "${TMPDIR:-/tmp}/korvel-ci-background.XXXXXX")"
strays=()
finish() {
  local pid
  for pid in "${strays[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap finish EXIT

# Whether a process runs: kill -0 also finds one that ended and waits to be
# collected, which an orphan may do for a while.
cat >"$work/alive.sh" <<'HELPER'
alive() {
  local stat
  stat="$(cat "/proc/$1/stat" 2>/dev/null)" || return 1
  stat="${stat##*) }"
  [ "${stat%% *}" != Z ]
}
HELPER

passed=0
failed=0
# check NAME EXPECTED_STATUS SCRIPT: runs SCRIPT with the helpers sourced,
# in $work/NAME, within 30 s; its output must end with "ok".
check() {
  local name="$1" expected="$2" script="$3"
  local dir="$work/$name"
  mkdir -p "$dir"
  local status=0
  timeout 30 bash -c 'source "$1" && source "$2" && cd "$3" && eval "$4"' _ "$work/alive.sh" "$helpers" "$dir" "$script" >"$dir/out.txt" 2>&1 || status=$?
  if [ "$status" = "$expected" ] && [ "$(tail -n 1 "$dir/out.txt")" = ok ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAILED: $name (status $status, $expected expected; 124 is the bound), printed:"
    sed 's/^/  /' "$dir/out.txt"
  fi
}

# A process that is not this shell's child and leads a group of its own: a
# number CI kept may name such a process once its own group ended.
other="$work/other.pid"
( setsid sleep 120 & echo $! >"$other" ) </dev/null >/dev/null 2>&1
for _ in $(seq 100); do [ -s "$other" ] && break; sleep 0.05; done
other_pid="$(cat "$other")"
strays+=("$other_pid")

# The waits.
check "result written" 0 '
  ci_group_start bash -c "sleep 1; echo 0 >result"
  ci_group_wait result 20 && echo ok'
check "written just before the group ends" 0 '
  ci_group_start bash -c "echo 0 >result"
  sleep 1
  ci_group_wait result 20 && echo ok'
check "the group ended without a result" 0 '
  ci_group_start bash -c "sleep 1; exit 3"
  start=$(date +%s)
  if ci_group_wait result 20; then echo "took as written"; exit 1; fi
  [ $(( $(date +%s) - start )) -le 5 ] || { echo "noticed late"; exit 1; }
  echo ok'
check "the group killed from outside" 0 '
  ci_group_start sleep 60
  ( sleep 1; kill -KILL $ci_group ) &
  if ci_group_wait result 20; then echo "took as written"; exit 1; fi
  echo ok'
check "still running past the bound" 0 '
  ci_group_start sleep 60
  start=$(date +%s)
  if ci_group_wait result 2; then echo "took as written"; exit 1; fi
  [ $(( $(date +%s) - start )) -le 6 ] || { echo "bound not kept"; exit 1; }
  ci_group_running || { echo "the group should still run"; exit 1; }
  ci_group_end
  echo ok'

# The end.
check "ends every process of its group" 0 '
  ci_group_start bash -c "sleep 60 & echo \$! >member; wait"
  for _ in $(seq 100); do [ -s member ] && break; sleep 0.05; done
  member=$(cat member)
  ci_group_end
  for _ in $(seq 100); do alive $member || break; sleep 0.05; done
  if alive $member; then echo "member left running"; kill $member; exit 1; fi
  [ -z "$ci_group" ] || { echo "number kept"; exit 1; }
  echo ok'
check "leaves a number that names another's group" 0 "
  ci_group=$other_pid
  ci_group_ours && { echo 'taken as ours'; exit 1; }
  ci_group_end
  sleep 0.2
  alive $other_pid || { echo 'ended another group'; exit 1; }
  echo ok"
check "nothing to end once the group ended" 0 '
  ci_group_start true
  sleep 1
  ci_group_end
  echo ok'
check "leaves this shell's other children" 0 '
  sleep 60 & sibling=$!
  ci_group=$sibling
  ci_group_end
  sleep 0.2
  alive $sibling || { echo "ended a child that leads no group"; exit 1; }
  kill $sibling
  echo ok'

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
