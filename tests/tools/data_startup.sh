#!/bin/bash
# The game's start-up data check, and the settings file across two runs:
# without game data the game says so and ends with status 0; with the
# default data it starts, and the "config" it writes on quitting is read
# back and written again unchanged by the next run.
set -u
game="${RUTLINE_GAME_DIR:?}/rutline"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_DATA_HOME="$work/xdg" HOME="$work/home" RUTLINE_NO_MESSAGE_BOX=1 SDL_AUDIODRIVER=dummy
unset QZ_HOME VEKT_LOGFILE VEKT_LOGFILE_FLAGS
home="$XDG_DATA_HOME/Rutline"
fail() { echo "FAIL: $*"; exit 1; }

# --- No game data -------------------------------------------------------------
mkdir -p "$work/empty"
out=$(QZ_HOME="$work/empty" timeout 60 "$game" 2>&1)
status=$?
[ "$status" -eq 0 ] || fail "status $status without game data: $out"
grep -q "Can't find game data" <<<"$out" || fail "no 'Can't find game data' message: $out"
[ -d "$home" ] || fail "the home folder was not made"
[ -f "$home/lastlog.txt" ] || fail "the log is not in the home folder"
[ ! -e "$home/config" ] || fail "a run that never started wrote settings"

# --- Default data: start, quit, start again -------------------------------------
[ -f "${RUTLINE_GAME_DIR}/gamedata" ] || fail "the build has no game data in $RUTLINE_GAME_DIR"
# A private X server when there is no display, stopped on exit.
if [ -z "${DISPLAY:-}" ]; then
    command -v Xvfb >/dev/null || { echo "SKIP: no display and no Xvfb for the two-run check"; exit 0; }
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
    xvfb_pid=$!
    trap 'kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null; rm -rf "$work"' EXIT
    for _ in $(seq 1 50); do [ -s "$work/display" ] && break; sleep 0.2; done
    [ -s "$work/display" ] || fail "Xvfb did not start"
    export DISPLAY=":$(head -n1 "$work/display")"
fi

run_once() {
    local out="$1"
    rm -f "$home/lastlog.txt"  # the marker below must come from this run's log
    "$game" --nosound >"$out" 2>&1 &
    local pid=$!
    # Wait until the game is past its data check, its track list and its
    # first race, then ask it to quit the way the quit menu does.
    for _ in $(seq 1 120); do
        grep -q "Entering the main loop" "$home/lastlog.txt" 2>/dev/null && break
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.5
    done
    grep -q "Entering the main loop" "$home/lastlog.txt" 2>/dev/null ||
        { kill -TERM "$pid" 2>/dev/null; wait "$pid"; fail "the game never reached its main loop: $(cat "$out")"; }
    kill -TERM "$pid" 2>/dev/null
    wait "$pid"
    local status=$?
    [ "$status" -eq 0 ] || fail "the game ended with status $status: $(cat "$out") $(tail -5 "$home/lastlog.txt")"
}
run_once "$work/run1.txt"
grep -q "No tracks found" "$work/run1.txt" && fail "no tracks in the default data"
[ -f "$home/config" ] || fail "quitting wrote no config: $(cat "$work/run1.txt")"
cp "$home/config" "$work/config1"
grep -q '^fov=110.000000$' "$work/config1" || fail "config lacks the default fov"
run_once "$work/run2.txt"
cmp "$work/config1" "$home/config" || fail "the second run changed the settings: $(diff "$work/config1" "$home/config")"
ls "$home" | grep -q '^config\.' && fail "a temporary settings file was left behind"
echo "ok"
