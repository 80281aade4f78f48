# The game and rutline-sim list the same tracks, finding a track's height
# field whatever the letter case of its name (as the data files open it): a
# folder holding only "TERRAIN.HF" is a track for both.
source "$(dirname "$0")/foundation_lib.sh"
unset DISPLAY WAYLAND_DISPLAY SDL_VIDEODRIVER
SIM=$GAME_DIR/rutline-sim

export QZ_HOME=$WORK/data
mkdir -p "$QZ_HOME/tracks/upper" "$QZ_HOME/tracks/lower"
echo "stand-in game data" > "$QZ_HOME/gamedata"
: > "$QZ_HOME/tracks/upper/TERRAIN.HF"
echo "Upper case" > "$QZ_HOME/tracks/upper/desc"
: > "$QZ_HOME/tracks/lower/terrain.hf.gz"
echo "Lower case" > "$QZ_HOME/tracks/lower/desc"

"$SIM" tracks >"$WORK/sim" 2>"$WORK/err" || fail "rutline-sim tracks: $(cat "$WORK/err")"
printf 'tracks/lower\tLower case\ntracks/upper\tUpper case\n' | cmp -s - "$WORK/sim" ||
  fail "rutline-sim lists: $(cat "$WORK/sim")"

# The game gets past its track list to the window (there is no display here)
# and logs the list at debug level 1.
"$GAME" --debug >"$WORK/out" 2>"$WORK/err"
status=$?
[ "$status" = 1 ] || fail "rutline: status $status ($(cat "$WORK/err"))"
grep -q "No tracks found" "$WORK/err" && fail "the game found no track"
grep -q "^Can't open the game window" "$WORK/err" || fail "rutline: '$(cat "$WORK/err")'"
sed -n "s/^\[[^]]*\] \(tracks\/.* -> .*\)$/\1/p" "$LOG" >"$WORK/game"
printf 'tracks/lower -> Lower case\ntracks/upper -> Upper case\n' | cmp -s - "$WORK/game" ||
  fail "the game lists: $(cat "$WORK/game")"
echo "both programs list tracks/upper (TERRAIN.HF) and tracks/lower (terrain.hf.gz)"
