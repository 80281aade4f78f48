# The game opens on the main menu; New Race, Start starts a race on the
# generated motocross track. Under a virtual X server, with keys sent to the
# window:
#  - the screenshot key saves "screenshot001.png" in rider view and
#    "screenshot002.png" in chase view (Tab), and the pictures show sky over
#    textured ground, and the bike with its rider standing out from the
#    ground;
#  - holding the throttle after the gate has dropped moves the bike down the
#    start straight (followed through the camera, logged each frame with
#    --print-orientation);
#  - SIGTERM then shuts down in order with status 0 and, in a sanitizer
#    build, no leak reported.
# Prints the frame rate under software rendering with the window size.
# ctest runs this from build/tests, beside build/game.
export RUTLINE_GAME_DIR=${RUTLINE_GAME_DIR:-$PWD/../game}
source "$(dirname "$0")/foundation_lib.sh"
# The picture checks import pngread.py from here (no bytecode left beside it).
export PYTHONPATH=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd) PYTHONDONTWRITEBYTECODE=1

[ -d "$GAME_DIR/motocross" ] || { echo "skipped: no generated motocross track in $GAME_DIR"; exit 0; }
command -v xvfb-run >/dev/null || { echo "skipped: xvfb-run is missing"; exit 0; }
command -v xdotool >/dev/null || { echo "skipped: xdotool is missing"; exit 0; }
command -v python3 >/dev/null || { echo "skipped: python3 is missing (pixel checks)"; exit 0; }
unset QZ_HOME

W=640
H=480

# Inside the X server: start the game, drive it with keys, stop it.
cat > "$WORK/drive.sh" <<'EOF'
set -u
"$GAME" --track motocross --width "$W" --height "$H" --print-orientation 2> "$WORK/stderr" &
pid=$!
echo $pid > "$WORK/pid"
wait_log() { for _ in $(seq 1 $(( $2 * 10 ))); do grep -q -- "$1" "$LOG" 2>/dev/null && return 0; sleep 0.1; done; return 1; }
if wait_log "Entering the main loop" 240; then
  wid=""
  for _ in $(seq 1 100); do wid=$(xdotool search --name '^Rutline$' 2>/dev/null | head -1); [ -n "$wid" ] && break; sleep 0.1; done
  xdotool windowfocus --sync "$wid" 2>/dev/null || true
  sleep 2
  xdotool key Return                             # New Race
  sleep 0.5
  xdotool key Down                               # Start
  sleep 0.5
  xdotool key Return
  wait_log "Menu start: race on 'motocross'" 120
  sleep 2
  xdotool key s                                  # rider view
  wait_log 'Saved "screenshot001.png"' 60
  xdotool key Tab                                # chase view
  sleep 2
  xdotool key s
  wait_log 'Saved "screenshot002.png"' 60
  echo "MARK before-gate" >> "$WORK/marks"
  # The gate drops 13 to 15 s of game time after the reset; the race has
  # been counting since Start.
  sleep 16
  grep -c "Camera at" "$LOG" > "$WORK/frames_before"
  date +%s.%N > "$WORK/throttle_start"
  xdotool keydown x
  # Hold it until the bike is well down the straight (a slow machine grants
  # less game time per second), at most a minute.
  for _ in $(seq 1 60); do
    sleep 1
    python3 "$WORK/moved.py" "$LOG" "$(cat "$WORK/frames_before")" > "$WORK/moved" 2>/dev/null || true
    [ "$(cat "$WORK/moved")" = yes ] && break
  done
  xdotool keyup x
  date +%s.%N > "$WORK/throttle_end"
  grep -c "Camera at" "$LOG" > "$WORK/frames_after"
fi
kill -TERM $pid
wait $pid
echo $? > "$WORK/status"
EOF
# "yes" once the chase camera has moved 60 ft since frame $2 of the log.
cat > "$WORK/moved.py" <<'EOF'
import re, sys
lines = [l for l in open(sys.argv[1], errors="replace") if "Camera at" in l]
def eye(l):
    return [float(v) for v in re.search(r"Camera at \(([^)]*)\)", l).group(1).split(",")]
a, b = eye(lines[max(int(sys.argv[2]) - 1, 0)]), eye(lines[-1])
print("yes" if sum((a[k] - b[k]) ** 2 for k in (0, 2)) ** 0.5 > 60 else "no")
EOF
export GAME W H LOG WORK
xvfb-run -a -s "-screen 0 ${W}x${H}x24" bash "$WORK/drive.sh" || true

STATUS=$(cat "$WORK/status" 2>/dev/null || echo missing)
grep -q "Entering the main loop" "$LOG" || fail "the game never reached its main loop"
[ "$STATUS" = 0 ] || fail "exit status $STATUS after SIGTERM"
grep -q "ERROR: LeakSanitizer" "$WORK/stderr" && { cat "$WORK/stderr"; fail "LeakSanitizer reported leaks at exit"; }
expect_log_order "Setting working set range" "Entering the main loop" "Menu start: race on 'motocross'" 'Saved "screenshot001.png"' 'Saved "screenshot002.png"' \
  "Quit signal received" "Shutting down" "Deallocating track" "Finished deallocating track" "Shutdown complete"

# Pixel checks on the two screenshots.
python3 - "$HOME_DIR/screenshot001.png" "$HOME_DIR/screenshot002.png" <<'EOF' || fail "screenshot pixels"
import sys
from pngread import read_png

def mean(rows, x0, x1, y0, y1):
    px = [rows[y][x] for y in range(y0, y1) for x in range(x0, x1)]
    return [sum(p[k] for p in px) / len(px) for k in range(3)]

def dist(a, b):
    return sum(abs(a[k] - b[k]) for k in range(3))

for path in sys.argv[1:]:
    w, h, rows = read_png(path)
    colours = {p for row in rows[::8] for p in row[::8]}
    assert len(colours) > 50, f"{path}: only {len(colours)} colours"
    sky = mean(rows, 0, w, h // 10, h // 5)          # below the message lines
    ground = mean(rows, 0, w, h * 3 // 5, h * 7 // 10)
    assert dist(sky, ground) > 60, f"{path}: sky {sky} and ground {ground} look alike"
    assert sky[2] > sky[0], f"{path}: the sky {sky} is not blue"
    print(f"{path}: {len(colours)} colours, sky {[round(v) for v in sky]}, ground {[round(v) for v in ground]}")

# Chase view: the bike and rider stand in the middle of the lower half.
# Share of pixels far from the ground's colour: high where the bike is, low
# in the same band at the side.
w, h, rows = read_png(sys.argv[2])
y0, y1 = h * 11 // 20, h * 3 // 4
side = mean(rows, 0, w // 6, y0, y1)
def unlike_ground(x0, x1):
    px = [rows[y][x] for y in range(y0, y1) for x in range(x0, x1)]
    return sum(1 for p in px if dist(p, side) > 90) / len(px)
bike, ground = unlike_ground(w * 9 // 20, w * 11 // 20), unlike_ground(0, w // 6)
assert bike > 0.15 and bike > 3 * ground, f"bike region {bike:.2f} against ground {ground:.2f}"
print(f"pixels unlike the ground: {bike:.0%} where the bike is, {ground:.0%} beside it")
EOF

# The bike moved: the chase camera's eye at the start of the throttle and at
# its end are far apart.
python3 - "$LOG" "$(cat "$WORK/frames_before")" "$(cat "$WORK/frames_after")" <<'EOF' || fail "the bike did not move under throttle"
import re, sys
lines = [l for l in open(sys.argv[1], errors="replace") if "Camera at" in l]
before, after = int(sys.argv[2]), int(sys.argv[3])
def eye(l):
    return [float(v) for v in re.search(r"Camera at \(([^)]*)\)", l).group(1).split(",")]
a, b = eye(lines[max(before - 1, 0)]), eye(lines[after - 1])
moved = sum((a[k] - b[k]) ** 2 for k in (0, 2)) ** 0.5
print(f"the chase camera moved {moved:.1f} ft under throttle")
assert moved > 30, f"only {moved:.1f} ft"
EOF

python3 -c "import sys; f = int(sys.argv[2]) - int(sys.argv[1]); s = float(sys.argv[4]) - float(sys.argv[3]); \
print(f'frame rate while riding: {f / s:.1f} frames/s ({f} frames in {s:.1f} s) at ${W}x${H}, software rendering')" \
  "$(cat "$WORK/frames_before")" "$(cat "$WORK/frames_after")" "$(cat "$WORK/throttle_start")" "$(cat "$WORK/throttle_end")"
echo "render_race: screenshots, riding and shutdown all good"
