# rutline-sim race --series: four paced motos of the generated series with
# set lap times; the standings lines and the table are worked out by hand
# from the moto points 25 22 20 18 16 15 14 13 12 11 and the same round points.
set -uo pipefail
SIM=${RUTLINE_GAME_DIR:?RUTLINE_GAME_DIR is not set}/rutline-sim
[ -x "$SIM" ] || { echo "FAIL: no runner at $SIM"; exit 1; }
[ -f "$RUTLINE_GAME_DIR/rutline_cup.series" ] || { echo "no series in the game data"; exit 0; }
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
export XDG_DATA_HOME=$WORK/xdg HOME=$WORK/home
mkdir -p "$XDG_DATA_HOME" "$HOME"
unset QZ_HOME VEKT_LOGFILE
FAILED=0
fail() { echo "FAIL: $*"; FAILED=1; }
ok() { echo "ok: $*"; }
STANDINGS=$XDG_DATA_HOME/Rutline/rutline_cup.series_standings

# Player (slot 9) last in the first moto of each round, first in the second.
slow=60,61,62,63,64,65,66,67,68,69
fast=61,62,63,64,65,66,67,68,69,60
"$SIM" race --series rutline_cup --practice --lap-seconds $fast >"$WORK/practice" 2>&1 || fail "practice: exit $?"
grep -qx "practice: not counted" "$WORK/practice" && [ ! -s "$STANDINGS" ] && ok "practice not counted" ||
  fail "practice counted: $(cat "$STANDINGS" 2>&1)"
n=0
for laps in $slow $fast $slow $fast; do
  n=$((n + 1))
  "$SIM" race --series rutline_cup --enter --lap-seconds "$laps" >"$WORK/moto$n" 2>&1 || fail "moto $n: exit $?"
done
want1="1 2 3 4 5 6 7 8 9 10 "
want2="2 3 4 5 6 7 8 9 10 1 "
[ "$(sed -n 's/^standings_line=//p' "$WORK/moto1")" = "$want1" ] && ok "moto 1 line" || fail "moto 1: $(grep standings_line "$WORK/moto1")"
[ "$(sed -n 's/^standings_line=//p' "$WORK/moto2")" = "$want2" ] && ok "moto 2 line" || fail "moto 2: $(grep standings_line "$WORK/moto2")"
printf '%s\n' "$want1" "$want2" "$want1" "$want2" | cmp -s - "$STANDINGS" && ok "standings file" ||
  fail "standings file: $(cat "$STANDINGS")"
grep -q '^event 3: .* on motocross$' "$WORK/moto3" && ok "round 2 on motocross" || fail "moto 3: $(head -1 "$WORK/moto3")"

# Round 1: 20 has 25 + 22 = 47 (1st, 25), 23 42 (2nd, 22), 31 38 (3rd, 20),
# the player 11 + 25 = 36 (4th, 18), 44 34 (5th, 16). Round 2 the same.
"$SIM" series rutline_cup >"$WORK/table" 2>&1 || fail "series table: exit $?"
expect_row() { grep -qxF "$1" "$WORK/table" && ok "row '$1'" || fail "no row '$1' in: $(cat "$WORK/table")"; }
grep -qx "Rutline Cup Final Standings" "$WORK/table" && ok "final title" || fail "title: $(head -1 "$WORK/table")"
grep -qx "rider | Rd 1 | Rd 2 | Total" "$WORK/table" && ok "headings" || fail "headings"
expect_row "20 | 25 (1-2) | 25 (1-2) | 50"
expect_row "23 | 22 (2-3) | 22 (2-3) | 44"
expect_row "player | 18 (10-1) | 18 (10-1) | 36"
expect_row "96 | 11 (9-10) | 11 (9-10) | 22"
order=$(sed -n '3,6p' "$WORK/table" | cut -d' ' -f1 | tr '\n' ' ')
[ "$order" = "20 23 31 player " ] && ok "rows by total" || fail "row order '$order'"
"$SIM" race --series rutline_cup --enter >/dev/null 2>&1; rc=$?
[ $rc = 1 ] && ok "a finished series races no more" || fail "fifth moto: exit $rc"
exit $FAILED
