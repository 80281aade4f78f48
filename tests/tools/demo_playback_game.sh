# The game given a demo file plays it: with the settings on another track it
# loads the demo's track, the replayed rider moves down the course with the
# chase camera after it, and SIGTERM still shuts down with status 0.
# ctest runs this from build/tests, beside build/game.
export RUTLINE_GAME_DIR=${RUTLINE_GAME_DIR:-$PWD/../game}
source "$(dirname "$0")/foundation_lib.sh"

[ -d "$GAME_DIR/motocross" ] || { echo "skipped: no generated motocross track in $GAME_DIR"; exit 0; }
[ -d "$GAME_DIR/practice" ] || { echo "skipped: no generated practice track in $GAME_DIR"; exit 0; }
command -v xvfb-run >/dev/null || { echo "skipped: xvfb-run is missing"; exit 0; }
command -v xdotool >/dev/null || { echo "skipped: xdotool is missing"; exit 0; }
unset QZ_HOME
SIM=$GAME_DIR/rutline-sim

"$SIM" ride --track motocross --seconds 14 --do '0 throttle=1' --every 0 --record "$WORK/d.qzdemo" >"$WORK/ride" 2>&1 \
  || fail "ride: $(cat "$WORK/ride")"
mkdir -p "$HOME_DIR"
printf 'track practice\n' >"$HOME_DIR/config"

cat > "$WORK/drive.sh" <<'EOF2'
set -u
"$GAME" "$WORK/d.qzdemo" --width 320 --height 240 --print-orientation 2> "$WORK/stderr" &
pid=$!
wait_log() { for _ in $(seq 1 $(( $2 * 10 ))); do grep -q -- "$1" "$LOG" 2>/dev/null && return 0; sleep 0.1; done; return 1; }
if wait_log "Entering the main loop" 240; then
  wid=""
  for _ in $(seq 1 100); do wid=$(xdotool search --name '^Rutline$' 2>/dev/null | head -1); [ -n "$wid" ] && break; sleep 0.1; done
  xdotool windowfocus --sync "$wid" 2>/dev/null || true
  sleep 1
  xdotool key Escape                             # the main menu opens at start
  sleep 1
  xdotool key Tab                                # chase view
  sleep 1
  grep -c "Camera at" "$LOG" > "$WORK/frames_before"
  for _ in $(seq 1 90); do
    sleep 1
    python3 "$WORK/moved.py" "$LOG" "$(cat "$WORK/frames_before")" > "$WORK/moved" 2>/dev/null || true
    [ "$(cat "$WORK/moved")" = yes ] && break
  done
fi
kill -TERM $pid
wait $pid
echo $? > "$WORK/status"
EOF2
# "yes" once the camera has moved 60 ft across the ground since frame $2.
cat > "$WORK/moved.py" <<'EOF2'
import re, sys
lines = [l for l in open(sys.argv[1], errors="replace") if "Camera at" in l]
def eye(l):
    return [float(v) for v in re.search(r"Camera at \(([^)]*)\)", l).group(1).split(",")]
a, b = eye(lines[max(int(sys.argv[2]) - 1, 0)]), eye(lines[-1])
print("yes" if sum((a[k] - b[k]) ** 2 for k in (0, 2)) ** 0.5 > 60 else "no")
EOF2
export GAME LOG WORK
xvfb-run -a -s "-screen 0 320x240x24" bash "$WORK/drive.sh" || true

STATUS=$(cat "$WORK/status" 2>/dev/null || echo missing)
grep -q "Entering the main loop" "$LOG" || fail "the game never reached its main loop"
grep -q "Can't play demo" "$LOG" && fail "the demo was refused"
grep -q "Playing demo '.*d.qzdemo' on 'motocross'" "$LOG" || fail "the demo's track was not chosen"
[ "$(cat "$WORK/moved" 2>/dev/null)" = yes ] || fail "the camera did not follow a rider 60 ft"
[ "$STATUS" = 0 ] || fail "exit status $STATUS after SIGTERM"
echo "ok: the demo's rider played on motocross with the camera after him; clean exit"
