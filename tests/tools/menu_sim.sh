# rutline-sim menu over the built game data and a fresh home folder: the
# main menu's items, navigation that stops at the ends and wraps choices,
# New Race starts with the gate line-up turning by --rotate-lineup (and
# remembered in the settings file), the time trial, the 45 bikes in three
# chooser pages, a new bike's graphics back to "default", the graphics
# presets and their label across a settings write, and a binding changed
# through Customize Controls.
set -uo pipefail
SIM=${RUTLINE_GAME_DIR:?RUTLINE_GAME_DIR is not set}/rutline-sim
[ -x "$SIM" ] || { echo "FAIL: no runner at $SIM"; exit 1; }
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
export XDG_DATA_HOME=$WORK/xdg HOME=$WORK/home
mkdir -p "$XDG_DATA_HOME" "$HOME"
unset QZ_HOME VEKT_LOGFILE
FAILED=0
fail() { echo "FAIL: $*"; FAILED=1; }
ok() { echo "ok: $*"; }
CONFIG=$XDG_DATA_HOME/Rutline/config
menu() { "$SIM" menu "$@" 2>"$WORK/err"; }

# The main menu, the ends of its list.
menu --keys "up down down down down down down down down down down" >"$WORK/nav" || fail "menu: exit $?"
head -1 "$WORK/nav" | grep -qx 'page 0 (Main Menu) title "Main Menu" highlight 0' || fail "first page: $(head -1 "$WORK/nav")"
items=$(sed -n '2,10p' "$WORK/nav" | sed 's/^ *>\? *[0-9]* //' | tr '\n' '|')
[ "$items" = "New Race|Playback Race|Points Series|Time Trial|Multiplayer|Bike Setup|Graphics/Sound Setup|Customize Controls|Quit|" ] &&
  ok "main menu items" || fail "main menu items: $items"
grep -q "notice 1.00: Although this software depicts real objects and places, it is not endorsed" "$WORK/nav" ||
  fail "no notice at the start"
sed -n '/^key up$/{n;p}' "$WORK/nav" | grep -q "highlight 0$" || fail "up on the first item moved"
tail -12 "$WORK/nav" | grep -q "highlight 8$" && tail -12 "$WORK/nav" | grep -q "^  > 8 Quit" &&
  ok "up and down stop at the ends" || fail "down past the last item"
menu --time 9.5 --quiet --keys "" | grep -q "notice 0.50" || fail "the notice does not fade in the tenth second"
menu --time 10 --quiet --keys "" | grep -q "notice" && fail "the notice outlives ten seconds"

# Choices wrap both ways; numbers stay in range.
menu --quiet --keys "enter down down down right right left left left down down down left left" >"$WORK/choices"
grep -q "Record Demo = Yes" "$WORK/choices" && grep -q "Laps = 3" "$WORK/choices" &&
  ok "record wrapped to Yes, laps stepped to 3" || fail "choices: $(grep -E 'Record|Laps' "$WORK/choices")"

# New Race twice with a rotation of 1: the human goes from gate 20 to 21 to 22.
menu --quiet --rotate-lineup 1 --write --keys "enter down enter esc enter down enter" >"$WORK/race" || fail "race: exit $?"
grep -c "^action start mode=race track=.* record=0 time_limit_ticks=0 laps=5 skill=0" "$WORK/race" | grep -qx 2 ||
  fail "start lines: $(grep action "$WORK/race")"
kinds=$(grep "^  kinds" "$WORK/race" | tr '\n' '|')
[ "$kinds" = "  kinds 17:2 18:2 19:1 20:2 21:2 22:2|  kinds 18:2 19:2 20:1 21:2 22:2 23:2|" ] &&
  ok "rotation by one, twice" || fail "kinds: $kinds"
grep -q "^slot21=Human" "$CONFIG" && ok "the turned line-up is remembered" || fail "config: $(grep '^slot2' "$CONFIG")"
# -1 turns it back; the human at gate 40 with +1 lands on gate 1.
menu --quiet --rotate-lineup -1 --write --keys "enter down enter" >/dev/null
grep -q "^slot20=Human" "$CONFIG" || fail "rotation -1: $(grep Human "$CONFIG")"
sed -i 's/^slot20=Human/slot20=Empty/; s/^slot39=.*/slot39=Human/' "$CONFIG"
menu --quiet --rotate-lineup 1 --write --keys "enter down enter" >"$WORK/wrap"
grep -q "^  kinds .*39:1" "$WORK/wrap" && grep -q "^slot00=Human" "$CONFIG" &&
  ok "gate 40 turns round to gate 1" || fail "wrap: $(grep kinds "$WORK/wrap"), $(grep Human "$CONFIG")"

# Time trial.
menu --quiet --keys "down down down enter down enter" | grep -q "^action start mode=time_trial .* laps=1000 " &&
  ok "time trial" || fail "time trial start"

# Bike chooser: 20, 20 and 5 names; a new bike resets its graphics.
menu --keys "down down down down down enter down down down enter" >"$WORK/chooser"
grep -q 'title "Choose Bike"' "$WORK/chooser" || fail "no bike chooser"
menu --quiet --keys "down down down down down enter down down down enter" >"$WORK/p1"
go_next="down down down down down down down down down down down down down down down down down down down down down"
menu --quiet --keys "down down down down down enter down down down enter $go_next enter" >"$WORK/p2"
menu --quiet --keys "down down down down down enter down down down enter $go_next enter enter" >"$WORK/p3"
menu --quiet --keys "down down down down down enter down down down enter $go_next enter enter up enter" >"$WORK/p4"
count() { grep -cE "^  .? *[0-9]+ " "$1"; }
[ "$(count "$WORK/p1")" = 23 ] && [ "$(count "$WORK/p2")" = 23 ] && [ "$(count "$WORK/p3")" = 8 ] &&
  [ "$(count "$WORK/p4")" = 8 ] && ok "45 bikes in 3 chooser pages" ||
  fail "chooser page sizes $(count "$WORK/p1") $(count "$WORK/p2") $(count "$WORK/p3") $(count "$WORK/p4")"
menu --quiet --keys "down down down down down enter down down down right" >"$WORK/bike"
grep -q "Choose Bike Graphics = default" "$WORK/bike" && ok "new bike, default graphics" || fail "bike graphics: $(grep Graphics "$WORK/bike")"

# Presets: High Detail is remembered and named at the next start.
menu --quiet --write --keys "down down down down down down enter down down down down down down down down down down enter" >"$WORK/preset"
grep -q "| Current Settings: High Detail" "$WORK/preset" || fail "preset label: $(grep Current "$WORK/preset")"
grep -q "^ground_texture_dim=256x256" "$CONFIG" && grep -q "^model_detail=75.000000" "$CONFIG" || fail "preset not written"
menu --quiet --keys "down down down down down down enter" | grep -q "| Current Settings: High Detail" &&
  ok "High Detail persists" || fail "preset not read back"

# Customize Controls: Throttle takes q.
menu --quiet --write --keys "down down down down down down down enter down enter q" >"$WORK/bind"
grep -q "^action capture_binding 0 (throttle_key)" "$WORK/bind" && grep -qi "^throttle_key=(k)q$" "$CONFIG" &&
  ok "throttle bound to q" || fail "binding: $(cat "$WORK/bind" | head -3), $(grep throttle "$CONFIG")"

# Quit page: a key quits, esc does not.
menu --quiet --keys "up up up up up up up up up down down down down down down down down down enter x" | grep -qx "action quit" &&
  ok "quit page" || fail "quit page"
menu --quiet --keys "down down down down enter down enter" >"$WORK/mp"
grep -q "Multiplayer is not available" "$XDG_DATA_HOME/Rutline/lastlog.txt" && ok "no network: said so" || fail "connect without network"

[ $FAILED = 0 ] && echo "menu_sim: all good"
exit $FAILED
