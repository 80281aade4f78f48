# The game's answers to a bad command line, missing game data, no tracks and
# no display: the exact message and the exit status, with nothing opened.
source "$(dirname "$0")/foundation_lib.sh"
unset DISPLAY WAYLAND_DISPLAY SDL_VIDEODRIVER

check() {  # expected status, expected stderr line, args...
  local want_status=$1 want_text=$2; shift 2
  "$GAME" "$@" >"$WORK/out" 2>"$WORK/err"
  local status=$?
  [ "$status" = "$want_status" ] || fail "rutline $*: status $status, wanted $want_status ($(cat "$WORK/err"))"
  grep -qxF -- "$want_text" "$WORK/err" || fail "rutline $*: stderr '$(cat "$WORK/err")', wanted '$want_text'"
}

# Missing game data comes first: a fatal message and status 0.
export QZ_HOME=$WORK/nowhere
check 0 "Problem starting Rutline: Can't find game data" --width 800

use_game_data
check 1 "bad option '--fugly=1'" --fugly=1
check 1 "Bad arg for --texture-detail" --texture-detail abc
check 1 "Too many files!" one.qzdemo two.qzdemo
check 1 "bad option '-x'" --width=800 -x
[ -f "$LOG" ] || fail "no log in the home folder"
head -2 "$LOG" | grep -q "VEKT 0.31" || fail "the log does not begin with the banner"

# No display and no driver named: a clear message, status 1, no crash.
check 1 "Can't open the game window: No display to open the window on (DISPLAY is not set; SDL_VIDEODRIVER=offscreen runs without one)"

# Game data without a single track.
mkdir -p "$WORK/empty" && echo x > "$WORK/empty/gamedata"
QZ_HOME=$WORK/empty check 1 "No tracks found"
echo "command line, data and display errors as expected"
