# rutline-sim ride's command line: the script format is documented, and bad
# options or scripts are refused with a message and status 2 before riding.
source "$(dirname "$0")/ride_lib.sh"

"$SIM" ride --help >"$WORK/help" 2>&1 || { echo "FAIL: --help failed"; FAILED=1; }
for word in "TIME KEY=VALUE" cruise=MPH --ground --track --start-speed "real-time"; do
  grep -qF -- "$word" "$WORK/help" || { echo "FAIL: --help does not mention '$word'"; FAILED=1; }
done

refuse() {  # expected stderr text, args...
  local want=$1; shift
  "$SIM" ride --ground flat --seconds 1 "$@" >"$WORK/out" 2>"$WORK/err"
  local status=$?
  if [ "$status" != 2 ] || ! grep -qF -- "$want" "$WORK/err" || [ -s "$WORK/out" ]; then
    echo "FAIL: ride $*: status $status, stderr '$(cat "$WORK/err")', wanted status 2 and '$want'"
    FAILED=1
  else
    echo "ok: refused $*"
  fi
}
refuse "unknown key 'throttel'" --do '0 throttel=1'
refuse "bad value 'full'" --do '0 throttle=full'
refuse "expected a time" --do 'throttle=1'
refuse "expected KEY=VALUE" --do '0 throttle'
refuse "bad value 'nan'" --do '0 steer=nan'
refuse "unknown ground 'moon'" --ground moon
refuse "riders must be" --riders 0
refuse "unknown setup key" --set wheelie_bar=Yes
refuse "unknown option" --fast
finish
