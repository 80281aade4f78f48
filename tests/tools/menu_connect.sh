# Joining a race server from the Multiplayer page of the running game, under
# a virtual X server with keys sent by xdotool: rutline-server runs the
# motocross track; the game starts on the practice track, and Multiplayer,
# Connect (the server name from the settings: localhost and this test's
# port) contacts the server, sends its rider, loads the server's track, and
# the server has it join in slot 0. Quitting through the quit page ends the
# game with status 0 and the server logs a normal leave, not a silent one.
# ctest runs this from build/tests, beside build/game.
export RUTLINE_GAME_DIR=${RUTLINE_GAME_DIR:-$PWD/../game}
source "$(dirname "$0")/foundation_lib.sh"

[ -d "$GAME_DIR/motocross" ] && [ -d "$GAME_DIR/practice" ] ||
  { echo "skipped: no generated motocross and practice tracks in $GAME_DIR"; exit 0; }
command -v xvfb-run >/dev/null || { echo "skipped: xvfb-run is missing"; exit 0; }
command -v xdotool >/dev/null || { echo "skipped: xdotool is missing"; exit 0; }
SERVER=$GAME_DIR/rutline-server
[ -x "$SERVER" ] || fail "no server at $SERVER"
unset QZ_HOME

PORT=$((40000 + $$ % 20000))
mkdir -p "$HOME_DIR"
printf 'track=practice\nserver_name=localhost:%d\n' "$PORT" > "$HOME_DIR/config"
SLOG=$WORK/server.log
"$SERVER" --port "$PORT" --track motocross --gate 600 --seconds 300 </dev/null >"$SLOG" 2>&1 &
SPID=$!
trap 'kill $SPID 2>/dev/null; rm -rf "$WORK"' EXIT
for _ in $(seq 1 100); do grep -q "^listening" "$SLOG" && break; sleep 0.1; done
grep -q "^listening" "$SLOG" || fail "the server did not start: $(cat "$SLOG")"

cat > "$WORK/run.sh" <<'EOF2'
set -u
wait_in() { for _ in $(seq 1 $(( $3 * 10 ))); do grep -q -- "$1" "$2" 2>/dev/null && return 0; sleep 0.1; done; return 1; }
keys() { for k in "$@"; do xdotool key "$k"; sleep 0.3; done; }
"$GAME" --debug --width 320 --height 240 2> "$WORK/stderr" &
pid=$!
if wait_in "Entering the main loop" "$LOG" 240; then
  wid=""
  for _ in $(seq 1 100); do wid=$(xdotool search --name '^Rutline$' 2>/dev/null | head -1); [ -n "$wid" ] && break; sleep 0.1; done
  xdotool windowfocus --sync "$wid" 2>/dev/null || true
  sleep 1
  keys Down Down Down Down Return                  # Multiplayer
  wait_in "Menu page 13 (Multiplayer)" "$LOG" 10
  keys Down Return                                 # Connect
  wait_in "joined slot=0 " "$SLOG" 30
  wait_in "Loading '@motocross'" "$LOG" 30
  sleep 1
  keys Escape Escape Down Down Down Down Down Down Down Down Return   # close, main menu, Quit
  wait_in "Menu page 18 (Quit)" "$LOG" 10
  keys space
fi
for _ in $(seq 1 300); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
kill -TERM $pid 2>/dev/null
wait $pid
echo $? > "$WORK/status"
EOF2
export GAME LOG WORK SLOG
xvfb-run -a -s "-screen 0 320x240x24" bash "$WORK/run.sh" || true
STATUS=$(cat "$WORK/status" 2>/dev/null || echo missing)
for _ in $(seq 1 30); do grep -q "^left slot=0 " "$SLOG" && break; sleep 0.1; done
echo "--- server:"; cat "$SLOG"

grep -q "Entering the main loop" "$LOG" || fail "the game never reached its main loop"
expect_log_order "Loading '@practice'" "Menu page 13 (Multiplayer)" "Contacting server" "Sending client info" \
  "Loading '@motocross'" "Menu page 18 (Quit)" "Shutting down" "Disconnecting" "Shutdown complete"
grep -q "Quit signal received" "$LOG" && fail "the game was stopped by a signal, not the quit page"
[ "$STATUS" = 0 ] || fail "the game ended with status $STATUS"
grep -q "^joined slot=0 race=[0-9]* rider=1 " "$SLOG" || fail "the server has nobody riding in slot 0"
grep -q "^left slot=0 .*(left)$" "$SLOG" || fail "the server did not log a normal leave"
echo "menu_connect: joined from the Multiplayer page, quit with status 0, a normal leave"
