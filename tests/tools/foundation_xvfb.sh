# Under a virtual X server the game opens its window, runs its tick loop and
# on SIGTERM shuts down in order with status 0, keeping its log and settings.
# Also: SIGINT on the offscreen driver (no X server at all) quits the same way.
source "$(dirname "$0")/foundation_lib.sh"
use_game_data

run_until_signal() {  # $1 signal, then the command to run; leaves $STATUS
  local sig=$1; shift
  local runner attempt
  # Two X servers starting at once may pick the same display: try again.
  for attempt in 1 2 3; do
    rm -f "$WORK/pid" "$WORK/status"
    "$@" &
    runner=$!
    for _ in $(seq 1 300); do
      [ -s "$WORK/pid" ] && break
      kill -0 $runner 2>/dev/null || break
      sleep 0.1
    done
    [ -s "$WORK/pid" ] && break
    wait $runner
  done
  [ -s "$WORK/pid" ] || fail "the game did not start"
  wait_for_log "Tick loop:" 120 || { kill -KILL "$(cat "$WORK/pid")" 2>/dev/null; fail "no tick loop in the log"; }
  kill "-$sig" "$(cat "$WORK/pid")"
  wait $runner
  STATUS=$(cat "$WORK/status" 2>/dev/null || echo missing)
}

# The game as a child of a shell that records its pid and exit status.
GAME_CMD='"$0" --debug & echo $! > "$1"; wait $!; echo $? > "$2"'

if command -v xvfb-run >/dev/null; then
  run_until_signal TERM xvfb-run -a -s "-screen 0 800x600x24" bash -c "$GAME_CMD" "$GAME" "$WORK/pid" "$WORK/status"
  [ "$STATUS" = 0 ] || fail "exit status $STATUS after SIGTERM under Xvfb"
  head -2 "$LOG" | grep -q "VEKT 0.31" || fail "the log does not begin with the banner"
  expect_log_order "Logfile \"$LOG\" opened" "VEKT 0.31" "Video driver: x11" "Creating OpenGL context" \
    "GL_RENDERER:" "Entering the main loop" "Tick loop: " "Quit signal received" "Shutting down" \
    "Deleting OpenGL context" "Window shutdown complete" "Shutdown complete"
  [ -s "$HOME_DIR/config" ] || fail "no settings file after SIGTERM"
  echo "xvfb: SIGTERM gave status 0 and an orderly shutdown"
else
  echo "skipped: xvfb-run is missing (the offscreen run below still counts)"
fi

rm -f "$LOG" "$HOME_DIR/config"
SDL_VIDEODRIVER=offscreen run_until_signal INT bash -c "$GAME_CMD" "$GAME" "$WORK/pid" "$WORK/status"
[ "$STATUS" = 0 ] || fail "exit status $STATUS after SIGINT"
expect_log_order "Video driver: offscreen" "Entering the main loop" "Quit signal received" "Window shutdown complete" \
  "Shutdown complete"
[ -s "$HOME_DIR/config" ] || fail "no settings file after SIGINT"
echo "offscreen: SIGINT gave status 0 and an orderly shutdown"
