# A restless player: under a virtual X server the game, once New Race and
# Start have taken it from the main menu into a race, takes a long burst of
# mixed key presses (riding, braking, shifting, view changes, trackside
# cameras, pause and single steps, screenshots) on the motocross track, and
# still shuts down in order with status 0. In the sanitizer build this is the
# whole game under ASan/UBSan with real input.
source "$(dirname "$0")/foundation_lib.sh"
command -v xvfb-run >/dev/null || { echo "skipped: xvfb-run is missing"; exit 0; }
command -v xte >/dev/null || { echo "skipped: xte (xautomation) is missing"; exit 0; }
[ -f "$GAME_DIR/motocross/terrain.hf" ] || { echo "skipped: no generated motocross track"; exit 0; }

cat > "$WORK/monkey.sh" <<'SCRIPT'
game=$1 pidfile=$2 statusfile=$3 log=$4
"$game" --track motocross & pid=$!
echo $pid > "$pidfile"
for _ in $(seq 1 600); do grep -q "Entering the main loop" "$log" 2>/dev/null && break; sleep 0.1; done
sleep 1
xte "key Return"   # New Race
sleep 0.3
xte "key Down"     # Start
sleep 0.3
xte "key Return"
for _ in $(seq 1 600); do grep -q "Menu start: race" "$log" 2>/dev/null && break; sleep 0.1; done
keys=(x x x x c v z Left Right Left Right Up Down b n m Tab Tab 1 2 3 Pause period s)
RANDOM=1234
for _ in $(seq 1 160); do
  kill -0 $pid 2>/dev/null || break
  k=${keys[RANDOM % ${#keys[@]}]}
  xte "keydown $k"
  sleep 0.0$((RANDOM % 9 + 1))
  xte "keyup $k"
  [ "$k" = Pause ] && { sleep 0.3; xte "key Pause"; }
done
kill -TERM $pid
wait $pid
echo $? > "$statusfile"
SCRIPT

xvfb-run -a -s "-screen 0 640x480x24" bash "$WORK/monkey.sh" "$GAME" "$WORK/pid" "$WORK/status" "$LOG"
STATUS=$(cat "$WORK/status" 2>/dev/null || echo missing)
[ "$STATUS" = 0 ] || fail "exit status $STATUS after the key burst"
expect_log_order "Entering the main loop" "Menu start: race on 'motocross'" "Quit signal received" "Shutting down" "Shutdown complete"
ls "$HOME_DIR"/screenshot*.png >/dev/null 2>&1 || fail "no screenshot was written"
echo "ok: $(ls "$HOME_DIR"/screenshot*.png | wc -l) screenshots, orderly shutdown after the key burst"
