# Shared helpers for the riding tests (sourced, not run): rides a bike with
# rutline-sim ride on a built-in test ground and checks its summary figures.
set -uo pipefail
if [ "${BASH_SOURCE[0]}" = "$0" ]; then echo "helpers for the riding tests; nothing to run"; exit 0; fi

SIM=${RUTLINE_GAME_DIR:?RUTLINE_GAME_DIR is not set}/rutline-sim
[ -x "$SIM" ] || { echo "FAIL: no runner at $SIM"; exit 1; }
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
export XDG_DATA_HOME=$WORK/xdg HOME=$WORK/home
mkdir -p "$XDG_DATA_HOME" "$HOME"
FAILED=0

# ride NAME ARGS...: runs the runner, keeps its output as $WORK/NAME.
ride() {
  local name=$1; shift
  "$SIM" ride --every 1 "$@" >"$WORK/$name" 2>&1 || { echo "FAIL: $name: rutline-sim ride $* failed"; cat "$WORK/$name"; FAILED=1; }
}

# field NAME KEY: the value of KEY in rider 0's summary line of ride NAME.
field() {
  grep '^summary rider=0 ' "$WORK/$1" | tr ' ' '\n' | sed -n "s/^$2=//p"
}

# at NAME SECONDS KEY: the value of KEY in rider 0's telemetry line at that
# time (SECONDS as printed, e.g. 3.25) of ride NAME.
at() {
  grep "^t=$2 rider=0 " "$WORK/$1" | tr ' ' '\n' | sed -n "s/^$3=//p"
}

# near NAME KEY WANT TOLERANCE [SECONDS] DESCRIPTION: the summary figure KEY
# of ride NAME (or its telemetry value at SECONDS) lies within TOLERANCE of WANT.
near() {
  local name=$1 key=$2 want=$3 tol=$4 when= what
  if [ $# -ge 6 ]; then when=$5; what=$6; else what=$5; fi
  local got
  if [ -n "$when" ]; then got=$(at "$name" "$when" "$key"); else got=$(field "$name" "$key"); fi
  if [ -n "$got" ] && awk -v g="$got" -v w="$want" -v t="$tol" 'BEGIN { d = g - w; exit !(d <= t && -d <= t) }'; then
    echo "ok: $name: $what ($key${when:+ at $when s} $got)"
  else
    echo "FAIL: $name: $what: $key${when:+ at $when s} is '${got}', wanted $want +- $tol"
    FAILED=1
  fi
}

# check NAME 'EXPR' DESCRIPTION: EXPR is an awk condition over the summary
# fields (distance, displacement, max_mph, t40, turned_deg, final_mph, lean,
# crashes, first_crash, crashed, upright).
check() {
  local name=$1 expr=$2 what=$3
  local line
  line=$(grep '^summary rider=0 ' "$WORK/$name" | sed 's/^summary //')
  if [ -z "$line" ]; then echo "FAIL: $name: no summary"; FAILED=1; return; fi
  if echo "$line" | awk -v RS=' ' -F= '{ v[$1] = $2 } END { exit !('"$(echo "$expr" | sed -E 's/([a-z_0-9]+)/v["\1"]/g; s/v\["([0-9.]+)"\]/\1/g')"') }'; then
    echo "ok: $name: $what"
  else
    echo "FAIL: $name: $what"
    echo "  $line"
    FAILED=1
  fi
}

# report NAME 'EXPR' DESCRIPTION: as check, but only states the outcome (for
# checks that document behaviour rather than require it).
report() {
  local saved=$FAILED
  check "$@" | sed 's/^ok: /outcome: yes: /; s/^FAIL: /outcome: no: /'
  FAILED=$saved
}

finish() { exit $FAILED; }
