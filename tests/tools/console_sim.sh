# rutline-sim console over the built game data: the chat line's commands and
# their messages on a race headless (the player in slot 0 of the practice
# track): toggles, clamped numbers, usage lines, matching by letter case and
# blanks, listfiles without regard to case, the chat flood guard and the
# 466-character cut, setup files with safe names only, the track info file,
# randdump, keyframes, and a toggle written to the settings file.
set -uo pipefail
SIM=${RUTLINE_GAME_DIR:?RUTLINE_GAME_DIR is not set}/rutline-sim
[ -x "$SIM" ] || { echo "FAIL: no runner at $SIM"; exit 1; }
[ -d "$RUTLINE_GAME_DIR/practice" ] || { echo "skipped: no generated practice track"; exit 0; }
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
export XDG_DATA_HOME=$WORK/xdg HOME=$WORK/home
mkdir -p "$XDG_DATA_HOME" "$HOME"
unset QZ_HOME VEKT_LOGFILE
FAILED=0
fail() { echo "FAIL: $*"; FAILED=1; }
ok() { echo "ok: $*"; }
R=$XDG_DATA_HOME/Rutline
mkdir -p "$R/demos"
echo "not really a demo" > "$R/demos/Sunday.qzdemo"

# The replies to the first '> LINE' of the output.
expect() {  # expect FILE "LINE" "REPLY|REPLY|"
  local got
  got=$(LINE="> $2" awk '$0 == ENVIRON["LINE"] && !seen {on = 1; seen = 1; next} /^> / {on = 0} on' "$1" | tr '\n' '|')
  [ "$got" = "$3" ] && ok "$2 -> $3" || fail "$2 gave '$got', wanted '$3'"
}

"$SIM" console --track practice --write \
  --do "/togglefps" --do "/togglefps" --do "/togglefps" --do "/Togglefps" --do "/ togglefps" \
  --do "/fov 300" --do "/fov abc" --do "/ listfiles DEMOS" --do "/listfiles sunDAY" \
  --do "/messagelines 5000" --do "/messagelines 5" --do "/demobackups 101" \
  --do "/writesetup ../outside" --do "/writesetup .hidden" --do "/readsetup a\\b" \
  --do "/writesetup mine" --do "/readsetup mine" --do "/readsetup nothing" \
  --do "/savetrackinfo" --do "/forcereload" --do "/camangle 15" --do "/camangle 15 -5" \
  --do "/bbopt 3" --do "/nosuch" >"$WORK/out" 2>"$WORK/err" || fail "console: exit $?"
expect "$WORK/out" "/togglefps" "FPS display ON|"
grep -A1 -x "> /togglefps" "$WORK/out" | grep -v "^>" | grep -v -- "--" | tr '\n' '|' |
  grep -qx "FPS display ON|FPS display OFF|FPS display ON|" && ok "togglefps flips each time" || fail "togglefps sequence"
expect "$WORK/out" "/Togglefps" "refused|"
expect "$WORK/out" "/ togglefps" "refused|"
expect "$WORK/out" "/fov 300" "fov set|"
expect "$WORK/out" "/fov abc" "Usage: fov <degrees>|"
expect "$WORK/out" "/ listfiles DEMOS" "demos/Sunday.qzdemo -> $R/demos/Sunday.qzdemo|"
expect "$WORK/out" "/listfiles sunDAY" "demos/Sunday.qzdemo -> $R/demos/Sunday.qzdemo|"
expect "$WORK/out" "/messagelines 5000" "Maximum showing messages is now 1000|"
expect "$WORK/out" "/demobackups 101" "Now keeping 100 demo backups|"
expect "$WORK/out" "/writesetup ../outside" "Bad setup name|"
expect "$WORK/out" "/writesetup .hidden" "Bad setup name|"
expect "$WORK/out" "/readsetup a\\b" "Bad setup name|"
[ -e "$R/outside" ] || [ -e "$R/setups/.hidden" ] && fail "a bad setup name wrote a file"
expect "$WORK/out" "/writesetup mine" "Setup written|"
[ -s "$R/setups/mine" ] || fail "no setup file written"
expect "$WORK/out" "/readsetup mine" "Setup updated|"
expect "$WORK/out" "/readsetup nothing" "Error reading setup|"
expect "$WORK/out" "/savetrackinfo" "Track info saved to practice.trackinfo|"
grep -q "^dir=practice$" "$R/practice.trackinfo" && grep -qE "^hash=[0-9a-f]{40}$" "$R/practice.trackinfo" &&
  grep -qE "^gatecount=[0-9]+$" "$R/practice.trackinfo" && ok "track info file" || fail "track info: $(cat "$R/practice.trackinfo")"
expect "$WORK/out" "/forcereload" "Track will be reloaded on next restart|"
expect "$WORK/out" "/camangle 15" "Usage: camangle <yaw> <pitch>|"
expect "$WORK/out" "/camangle 15 -5" "Camera aimed|"
expect "$WORK/out" "/bbopt 3" "Billboard optimization window is now 3|"
expect "$WORK/out" "/nosuch" "refused|"
grep -q "^draw_fps=1$" "$R/config" && grep -q "^fov=170.000000$" "$R/config" && grep -q "^demo_backups=100$" "$R/config" &&
  ok "settings written" || fail "config: $(grep -E 'draw_fps|^fov|demo_backups' "$R/config")"

# Track info that cannot be written says so.
rm -f "$R/practice.trackinfo"; mkdir "$R/practice.trackinfo"
"$SIM" console --track practice --do "/savetrackinfo" >"$WORK/nowrite" 2>&1
expect "$WORK/nowrite" "/savetrackinfo" "Can't write track info|"
rmdir "$R/practice.trackinfo"

# Chat: not connected, the flood guard, the cut to 466.
long=$(printf 'w%.0s' $(seq 500))
"$SIM" console --time-step 1 --do "hi" --do "again" --do "/togglefps" >"$WORK/chat"
expect "$WORK/chat" "hi" "Not connected to server|"
expect "$WORK/chat" "again" "No one likes a spammer|refused|"
"$SIM" console --connected --time-step 3 --do "hi" --do "$long" >"$WORK/sent"
expect "$WORK/sent" "hi" "sent 2: hi|"
grep -q "^sent 466: w*$" "$WORK/sent" && ok "500 characters sent as 466" || fail "long chat: $(grep sent "$WORK/sent" | cut -c1-20)"

# randdump: the build fingerprint and one line per rider; the same race
# gives the same digests.
"$SIM" console --track practice --ticks 200 --do "/randdump" >"$WORK/dump1"
"$SIM" console --track practice --ticks 200 --do "/randdump" >"$WORK/dump2"
grep -qE "^CURRENT = [0-9a-f]{64}$" "$WORK/dump1" && grep -qE "^000 +[^ ]+ = [0-9a-f]{40}$" "$WORK/dump1" &&
  ok "randdump lines" || fail "randdump: $(cat "$WORK/dump1")"
cmp -s "$WORK/dump1" "$WORK/dump2" && ok "randdump repeats" || fail "randdump differs between equal runs"
"$SIM" console --track practice --ticks 300 --do "/randdump" >"$WORK/dump3"
cmp -s "$WORK/dump1" "$WORK/dump3" && fail "randdump did not change as the race went on"

# Keyframes.
"$SIM" console --track practice --do "/addkey" --do "/listkeys" --do "/clearkeys" --do "/listkeys" >"$WORK/keys"
expect "$WORK/keys" "/addkey" "Keyframe added|"
awk '/^> \/listkeys/{n++} n==1 && /^pos = /' "$WORK/keys" | grep -qE "^pos = \{ -?[0-9.]+, -?[0-9.]+, -?[0-9.]+ \}, rot = \{ .* \}, time = 0.00$" &&
  ok "listkeys" || fail "listkeys: $(cat "$WORK/keys")"
expect "$WORK/keys" "/clearkeys" "Keyframes cleared|"

[ $FAILED = 0 ] && echo "console_sim: all good"
exit $FAILED
