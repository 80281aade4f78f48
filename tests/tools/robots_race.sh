# Computer riders race on the shipped racing lines through the game's own
# race setup: they finish, the same seed gives the same race, the trainer
# makes the same files twice, bad input is refused, and a game closed after
# a race leaves the skill's lines file in the home folder, with no
# temporary file.
source "$(dirname "$0")/foundation_lib.sh"
SIM=$GAME_DIR/rutline-sim
[ -x "$SIM" ] || fail "no runner at $SIM"
"$SIM" tracks 2>/dev/null | grep -q '^practice' || { echo "skipped: no practice track in the game data"; exit 0; }
[ -f "$GAME_DIR/practice/lines_novice" ] || fail "the practice track ships no lines"

# Six robots, two laps, twice with the same seed.
for run in 1 2; do
  "$SIM" race --track practice --robots 6 --laps 2 --seed 5 --max-minutes 6 >"$WORK/race$run" 2>&1 ||
    fail "race $run: exit $?: $(grep -v '^split\|^lap' "$WORK/race$run" | tail -12)"
done
finished=$(grep -c '^finished rider=' "$WORK/race1")
[ "$finished" -ge 5 ] || fail "only $finished of 6 robots finished: $(grep '^robot ' "$WORK/race1")"
diff <(grep -v real_time_factor "$WORK/race1") <(grep -v real_time_factor "$WORK/race2") >/dev/null ||
  fail "the same seed raced differently"
grep -q '^real_time_factor=' "$WORK/race1" || fail "no real-time factor"
echo "ok: $finished of 6 robots finished, the same twice"

# The trainer: the guide rider's variants, one small crediting race and two
# over the first lap alone (with the game's save, read and analyse around
# each), twice, byte for byte.
for run in 1 2; do
  XDG_DATA_HOME=$WORK/train$run "$SIM" train practice --skill 0 --rounds 1 --first-lap-rounds 2 --robots 3 \
    --quiet >/dev/null 2>&1 || fail "train $run: exit $?"
done
cmp -s "$WORK/train1/Rutline/practice/lines_novice" "$WORK/train2/Rutline/practice/lines_novice" ||
  fail "two trainings differ"
XDG_DATA_HOME=$WORK/train1 "$SIM" lines practice --skill 0 >"$WORK/lines" 2>&1 || fail "lines: $(cat "$WORK/lines")"
[ "$(grep -c '^split=[0-9]* pieces=8 ' "$WORK/lines")" -ge 8 ] || fail "lines: $(cat "$WORK/lines")"
grep -q '^split=[0-9]* .* successes=[1-9]' "$WORK/lines" || fail "the crediting race credited nothing: $(cat "$WORK/lines")"
first=$(sed -n 's/^first_lap_splits=\([0-9]*\) .*/\1/p' "$WORK/lines")
[ -n "$first" ] && [ "$first" -gt 0 ] || fail "lines: no first lap: $(cat "$WORK/lines")"
# credited FROM TO: how many splits FROM <= s < TO have more than 3 successes.
credited() {
  awk -v lo="$1" -v hi="$2" '/^split=/ { split($1, a, "="); split($5, b, "=");
    if (a[2] >= lo && a[2] < hi && b[2] > 3) n++ } END { print n + 0 }' "$WORK/lines"
}
# Three robots pass a normal split once per normal lap: more successes
# than robots show the second normal lap credited (the leader riding on
# while the others catch up may pass one split more).
[ "$(credited "$first" 1000)" -ge 3 ] ||
  fail "the normal splits were not credited on two normal laps: $(cat "$WORK/lines")"
# A first-lap split is passed once in each of the three races.
[ "$(credited 0 "$first")" -ge 1 ] || fail "the first-lap races credited nothing: $(cat "$WORK/lines")"
echo "ok: trained twice alike"

# Bad input.
"$SIM" race --track nowhere --robots 2 >/dev/null 2>&1; [ $? = 2 ] || fail "race on an unknown track"
"$SIM" race --track practice --robots x >/dev/null 2>&1; [ $? = 2 ] || fail "race with --robots x"
"$SIM" train nowhere >/dev/null 2>&1; [ $? = 2 ] || fail "train on an unknown track"
"$SIM" lines nowhere >/dev/null 2>&1; [ $? = 2 ] || fail "lines of an unknown track"

# The game remembers the lines when it closes: once with the shipped game
# data, once with game data whose tracks hold no lines at all (a link to
# every file but the lines files).
close_game_and_check() {
  rm -f "$WORK/pid" "$WORK/status" "$LOG"
  rm -rf "$HOME_DIR"
  GAME_CMD='"$0" --debug & echo $! > "$1"; wait $!; echo $? > "$2"'
  SDL_VIDEODRIVER=offscreen bash -c "$GAME_CMD" "$GAME" "$WORK/pid" "$WORK/status" &
  runner=$!
  for _ in $(seq 1 300); do [ -s "$WORK/pid" ] && break; sleep 0.1; done
  [ -s "$WORK/pid" ] || fail "$1: the game did not start"
  wait_for_log "Tick loop:" 120 || { kill -KILL "$(cat "$WORK/pid")"; fail "$1: no tick loop"; }
  kill -INT "$(cat "$WORK/pid")"
  wait $runner
  [ "$(cat "$WORK/status")" = 0 ] || fail "$1: game exit $(cat "$WORK/status")"
  ls "$HOME_DIR"/*/lines_* >/dev/null 2>&1 || fail "$1: no lines file in the home folder: $(ls -R "$HOME_DIR" | head)"
  find "$HOME_DIR" -name '*.rutline-tmp.*' | grep -q . && fail "$1: a temporary file was left"
  echo "ok: $1: the game saved $(cd "$HOME_DIR" && ls */lines_* | head -1)"
}
close_game_and_check "shipped lines"

bare=$WORK/bare-data
mkdir -p "$bare"
for f in "$GAME_DIR"/*; do
  name=$(basename "$f")
  if [ -d "$f" ] && ls "$f"/lines_* >/dev/null 2>&1; then
    mkdir -p "$bare/$name"
    for g in "$f"/*; do
      case $(basename "$g") in lines_*) ;; *) ln -s "$g" "$bare/$name/" ;; esac
    done
  else
    ln -s "$f" "$bare/$name"
  fi
done
find "$bare" -name 'lines_*' | grep -q . && fail "the bare game data still holds lines"
export QZ_HOME=$bare
close_game_and_check "no lines anywhere"
exit 0
