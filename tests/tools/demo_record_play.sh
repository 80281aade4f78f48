# A ride recorded as a demo and played back headless: the demo holds every
# rider's states, and the riders played back stand where they were ridden at
# the same moments. A demo cut short is reported as such.
set -uo pipefail
SIM=${RUTLINE_GAME_DIR:?RUTLINE_GAME_DIR is not set}/rutline-sim
[ -x "$SIM" ] || { echo "FAIL: no runner at $SIM"; exit 1; }
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
export XDG_DATA_HOME=$WORK/xdg HOME=$WORK/home
mkdir -p "$XDG_DATA_HOME" "$HOME"
unset QZ_HOME VEKT_LOGFILE
fail() { echo "FAIL: $*"; exit 1; }

"$SIM" tracks 2>/dev/null | grep -q '^motocross' || { echo "no motocross track in the game data"; exit 0; }
"$SIM" ride --seconds 1 --record "$WORK/x.qzdemo" >/dev/null 2>&1 && fail "--record without --track succeeded"

"$SIM" ride --track motocross --riders 3 --seconds 8 --do '0 throttle=1' --every 0.25 \
  --record "$WORK/d.qzdemo" >"$WORK/ride" 2>&1 || fail "ride: $(cat "$WORK/ride")"
"$SIM" demo info "$WORK/d.qzdemo" >"$WORK/info" 2>&1 || fail "info: $(cat "$WORK/info")"
grep -qx "riders 3" "$WORK/info" || fail "info riders: $(cat "$WORK/info")"
grep -qx "track motocross" "$WORK/info" || fail "info track: $(cat "$WORK/info")"
[ "$(grep -cE '^states rider=[0-2] entries=25[67] ' "$WORK/info")" = 3 ] || fail "entries: $(grep states "$WORK/info")"
grep -q truncated "$WORK/info" && fail "a whole demo reads as truncated"

"$SIM" demo play "$WORK/d.qzdemo" --every 0.25 >"$WORK/play" 2>&1 || fail "play: $(cat "$WORK/play")"
# Every telemetry line of the ride, and the same rider at the same time played back.
pos() { grep '^t=' "$1" | awk '{ printf "%s_%s", $1, $2; for (k = 3; k <= 5; k++) { split($k, a, "="); printf " %s", a[2] } print "" }' | sort; }
pos "$WORK/ride" >"$WORK/ride.pos"
pos "$WORK/play" >"$WORK/play.pos"
join "$WORK/ride.pos" "$WORK/play.pos" >"$WORK/both"
[ "$(wc -l <"$WORK/both")" = "$(wc -l <"$WORK/ride.pos")" ] || fail "played lines: $(wc -l <"$WORK/both") of $(wc -l <"$WORK/ride.pos")"
[ "$(wc -l <"$WORK/both")" = 96 ] || fail "ride lines: $(wc -l <"$WORK/both")"
worst=$(awk '{ for (k = 2; k <= 4; k++) { d = $k - $(k + 3); if (d < 0) d = -d; if (d > m) m = d } } END { printf "%.3f", m }' "$WORK/both")
awk -v w="$worst" 'BEGIN { exit !(w <= 0.01) }' || fail "played back up to $worst ft from the ride"
# The riders moved, so the comparison means something.
awk '$1 == "t=8.00_rider=0" { exit !($2 > 600) }' "$WORK/both" || fail "rider 0 did not get far: $(grep 't=8.00_rider=0' "$WORK/both")"
echo "ok: 96 positions played back within $worst ft of the ride"

# Cut short inside a block: reported, status 1, and it still plays to the cut.
size=$(stat -c %s "$WORK/d.qzdemo")
head -c $((size - 100)) "$WORK/d.qzdemo" >"$WORK/cut.qzdemo"
"$SIM" demo info "$WORK/cut.qzdemo" >"$WORK/cutinfo" 2>&1 && fail "a cut demo gave status 0"
grep -qE '^truncated at byte [0-9]+$' "$WORK/cutinfo" || fail "cut info: $(tail -2 "$WORK/cutinfo")"
"$SIM" demo play "$WORK/cut.qzdemo" --every 1 >"$WORK/cutplay" 2>&1 || fail "cut play: $(cat "$WORK/cutplay")"
grep -q '^t=7.00 rider=2 ' "$WORK/cutplay" || fail "cut play stopped early: $(tail -2 "$WORK/cutplay")"

# Not a demo at all.
printf 'QZ04 1 0 0\nmotocross\n' >"$WORK/old.qzdemo"
"$SIM" demo info "$WORK/old.qzdemo" >"$WORK/oldinfo" 2>&1 && fail "a version 4 demo gave status 0"
"$SIM" demo play "$WORK/old.qzdemo" >"$WORK/oldplay" 2>&1 && fail "a version 4 demo played"
grep -q "Can't play demo" "$WORK/oldplay" || fail "old play message: $(cat "$WORK/oldplay")"
echo "ok: cut and old demos"
