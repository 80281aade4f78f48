# rutline --help: the options and the keys on standard output, status 0,
# no window and nothing on standard error.
source "$(dirname "$0")/foundation_lib.sh"
unset DISPLAY WAYLAND_DISPLAY SDL_VIDEODRIVER
use_game_data

for flag in --help -h; do
  "$GAME" --width=800 "$flag" >"$WORK/out" 2>"$WORK/err"
  status=$?
  [ "$status" = 0 ] || fail "rutline $flag: status $status ($(cat "$WORK/err"))"
  [ -s "$WORK/err" ] && fail "rutline $flag wrote to stderr: $(cat "$WORK/err")"
  for want in "usage: rutline" "--track NAME" "--width N" "keys:" "Throttle" "Tab: rider, chase, trackside" "Back on course"; do
    grep -qF -- "$want" "$WORK/out" || fail "rutline $flag: no '$want' in: $(cat "$WORK/out")"
  done
done

# The keys shown are the player's own bindings from the settings file.
"$GAME" --help >"$WORK/out" 2>&1
grep -qE '^  Throttle +x$' "$WORK/out" || fail "default throttle key not shown: $(grep Throttle "$WORK/out")"
mkdir -p "$HOME_DIR"
printf 'throttle_key=q\n' > "$HOME_DIR/config"
"$GAME" --help >"$WORK/out" 2>&1
grep -qE '^  Throttle +q$' "$WORK/out" || fail "rebound throttle key not shown: $(grep Throttle "$WORK/out")"
echo "help text with options and keys, status 0"
