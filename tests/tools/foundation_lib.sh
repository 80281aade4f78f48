# Shared set-up for the foundation whole-program tests (sourced, not run).
# Gives: $GAME (the executable), $WORK (a temporary folder, removed on exit),
# $HOME_DIR (the home folder the game will use), and data_env (prints the
# environment assignments that point the game at game data with a track).
set -uo pipefail
if [ "${BASH_SOURCE[0]}" = "$0" ]; then echo "helpers for the foundation tests; nothing to run"; exit 0; fi

GAME_DIR=${RUTLINE_GAME_DIR:?RUTLINE_GAME_DIR is not set}
GAME=$GAME_DIR/rutline
[ -x "$GAME" ] || { echo "FAIL: no game at $GAME"; exit 1; }

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
export XDG_DATA_HOME=$WORK/xdg
export HOME=$WORK/home
mkdir -p "$XDG_DATA_HOME" "$HOME"
HOME_DIR=$XDG_DATA_HOME/Rutline
LOG=$HOME_DIR/lastlog.txt
export RUTLINE_NO_MESSAGE_BOX=1
export SDL_AUDIODRIVER=dummy
unset VEKT_LOGFILE VEKT_LOGFILE_FLAGS VEKT_OPTIONS QZ_HOME

# The built game data when it holds a track, else a small stand-in with one
# track folder (the start-up only lists tracks here).
use_game_data() {
  if [ -f "$GAME_DIR/gamedata" ] && find "$GAME_DIR" -name 'terrain.hf*' -print -quit | grep -q .; then
    unset QZ_HOME
  else
    mkdir -p "$WORK/data/tracks/stand-in"
    echo "stand-in game data" > "$WORK/data/gamedata"
    : > "$WORK/data/tracks/stand-in/terrain.hf"
    echo "Stand-in" > "$WORK/data/tracks/stand-in/desc"
    export QZ_HOME=$WORK/data
  fi
}

fail() { echo "FAIL: $*"; [ -f "$LOG" ] && { echo "--- log:"; grep -v GL_EXTENSIONS "$LOG" | tail -40; }; exit 1; }

# Waits up to $2 seconds for the text $1 in the log.
wait_for_log() {
  for _ in $(seq 1 $(( $2 * 10 ))); do
    grep -q -- "$1" "$LOG" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

# Fails unless the texts appear in the log in this order.
expect_log_order() {
  local last=0 n
  for text in "$@"; do
    n=$(grep -n -F -- "$text" "$LOG" | head -1 | cut -d: -f1)
    [ -n "$n" ] || fail "log lacks '$text'"
    [ "$n" -gt "$last" ] || fail "'$text' is out of order in the log"
    last=$n
  done
}
