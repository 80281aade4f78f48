# rutline-sim race --drive pace: whole races on the practice track with
# riders at set lap times, through the game's timing and race rules.
set -uo pipefail
SIM=${RUTLINE_GAME_DIR:?RUTLINE_GAME_DIR is not set}/rutline-sim
[ -x "$SIM" ] || { echo "FAIL: no runner at $SIM"; exit 1; }
[ -f "$RUTLINE_GAME_DIR/practice/timing_gates" ] || { echo "no practice track in the game data"; exit 0; }
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
export XDG_DATA_HOME=$WORK/xdg HOME=$WORK/home
mkdir -p "$XDG_DATA_HOME" "$HOME"
unset QZ_HOME VEKT_LOGFILE
FAILED=0
fail() { echo "FAIL: $*"; FAILED=1; }
ok() { echo "ok: $*"; }

# value FILE PREFIX KEY: KEY= on the first line starting with PREFIX.
value() { grep -m1 "^$2" "$1" | tr ' ' '\n' | sed -n "s/^$3=//p"; }

# Three riders, two laps, 60/62/64 s laps.
"$SIM" race --track practice --riders 3 --laps 2 --drive pace --lap-seconds 60,62,64 >"$WORK/three" 2>&1
rc=$?
[ $rc = 0 ] || fail "three riders: exit $rc: $(tail -3 "$WORK/three")"
order=$(sed -n 's/^finished rider=\([0-9]*\) .*/\1/p' "$WORK/three" | tr '\n' ' ')
[ "$order" = "0 1 2 " ] && ok "finished in slot order" || fail "finish order '$order'"
grep -qx "Final Results" "$WORK/three" && ok "final" || fail "no final results"
rows=$(grep -cE '^[0-9]+ +[0-9]+ L[0-9]+ ' "$WORK/three")
[ "$rows" = 3 ] && ok "3 results rows" || fail "$rows results rows"
grep '^crossings' "$WORK/three" | grep -q -- ' -1' && fail "a missed checkpoint without skipping"
# Gaps are the differences of the finishing ticks.
t0=$(value "$WORK/three" "finished rider=0" tick); t1=$(value "$WORK/three" "finished rider=1" tick)
t2=$(value "$WORK/three" "finished rider=2" tick)
g1=$(awk '$1 == 2 && $3 ~ /^L/ { print $4 }' "$WORK/three"); g2=$(awk '$1 == 3 && $3 ~ /^L/ { print $4 }' "$WORK/three")
want1=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", (b - a) / 128 }')
want2=$(awk -v a="$t1" -v b="$t2" 'BEGIN { printf "%.3f", (b - a) / 128 }')
[ "$g1" = "$want1" ] && [ "$g2" = "$want2" ] && ok "gaps $g1 $g2" || fail "gaps '$g1' '$g2', finishes $t0 $t1 $t2"
[ "$(grep -c ' | ' "$XDG_DATA_HOME/Rutline/results.txt" 2>/dev/null)" = 4 ] && ok "results file" ||
  fail "results file: $(cat "$XDG_DATA_HOME/Rutline/results.txt" 2>&1)"

# Rider 2 rides round position 10: penalised, -1 in its crossings.
"$SIM" race --track practice --riders 3 --laps 2 --drive pace --lap-seconds 60,62,64 --skip 2:10 >"$WORK/skip" 2>&1 ||
  fail "skip: exit $?"
grep -qE '^  2 penalized [0-9.]+ seconds for cutting track$' "$WORK/skip" && ok "penalty line" || fail "no penalty line"
crossing10=$(grep '^crossings rider=2 ' "$WORK/skip" | awk '{ print $(3 + 10) }')
[ "$crossing10" = -1 ] && ok "-1 at position 10" || fail "rider 2's crossing 10 is '$crossing10'"

# One minute and one lap: the lap running when the minute is up, plus one.
"$SIM" race --track practice --minutes 1 --laps 1 --riders 2 --lap-seconds 25,27 >"$WORK/timed" 2>&1 || fail "timed: exit $?"
start=$(value "$WORK/timed" gate_drop tick)
done_before=$(awk -v end=$((start + 7680)) '/^lap rider=0 / { split($4, t, "="); if (t[2] < end) n++ } END { print n + 0 }' "$WORK/timed")
count=$(sed -n 's/^race_lap_count=\([0-9]*\) .*/\1/p' "$WORK/timed" | tail -1)
[ "$count" = $((done_before + 2)) ] && ok "race lap count $count" || fail "race lap count '$count', $done_before laps before time"

# A rider who stops holds the results back: not final, exit 3.
"$SIM" race --track practice --riders 2 --laps 1 --lap-seconds 30 --stop 1:20 --max-minutes 3 >"$WORK/stop" 2>&1
rc=$?
[ $rc = 3 ] && grep -qx "Unofficial Results" "$WORK/stop" && ok "stopped rider: unofficial, exit 3" || fail "stop: exit $rc"

# Time trial: three attempts at 70, 65 and 68 s; the best is the 65 (a tick either way).
"$SIM" race --track practice --time-trial --attempts 3 --lap-seconds 70,65,68 >"$WORK/trial" 2>&1 || fail "time trial: exit $?"
within() { awk -v g="$1" -v w="$2" 'BEGIN { d = g - w; exit !(d <= 1 && -d <= 1) }'; }
attempts=$(sed -n 's/^attempt=[0-9]* ticks=\([0-9]*\) .*/\1/p' "$WORK/trial" | tr '\n' ' ')
set -- $attempts
if [ $# = 3 ] && within "$1" 8960 && within "$2" 8320 && within "$3" 8704; then ok "attempts $attempts"; else fail "attempts '$attempts'"; fi
best=$(value "$WORK/trial" best ticks)
within "${best:-0}" 8320 && ok "best $best" || fail "best '$best'"

# Real bikes from behind the gates: one lap is final within 5 simulated minutes.
"$SIM" race --track practice --drive ride --riders 2 --laps 1 --max-minutes 5 >"$WORK/ride" 2>&1; rc=$?
[ $rc = 0 ] && [ "$(grep -c '^finished rider=' "$WORK/ride")" = 2 ] && ok "ridden race final" ||
  fail "ridden race: exit $rc: $(grep -v '^crossings' "$WORK/ride" | tail -5)"

# Bad input.
"$SIM" race --track nowhere >/dev/null 2>&1; rc=$?
[ $rc = 2 ] && ok "unknown track: 2" || fail "unknown track: exit $rc"
"$SIM" race --track practice --bogus 1 >/dev/null 2>&1; rc=$?
[ $rc = 2 ] && ok "unknown option: 2" || fail "unknown option: exit $rc"
mkdir -p "$XDG_DATA_HOME/Rutline/untimed"
for f in "$RUTLINE_GAME_DIR"/practice/*; do cp "$f" "$XDG_DATA_HOME/Rutline/untimed/"; done
rm "$XDG_DATA_HOME/Rutline/untimed/timing_gates"
"$SIM" race --track untimed >/dev/null 2>"$WORK/err"; rc=$?
[ $rc = 1 ] && grep -q "nobody can finish" "$WORK/err" && ok "no timing: 1" || fail "no timing: exit $rc: $(cat "$WORK/err")"
exit $FAILED
