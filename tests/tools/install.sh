# The game installs like a Linux game: `cmake --install` into a temporary
# prefix gives the executables, the game data under share/rutline (found by
# the installed programs from any folder, with no environment variables),
# a valid desktop entry, AppStream metadata, icons and manual pages; the
# installed game opens its window and draws; `cpack -G DEB` makes a package
# whose Depends line comes from the libraries it links.
# ctest runs this from build/tests.
BUILD=${RUTLINE_BUILD_DIR:-$PWD/..}
export RUTLINE_GAME_DIR=${RUTLINE_GAME_DIR:-$BUILD/game}
source "$(dirname "$0")/foundation_lib.sh"
# The picture checks import pngread.py from here (no bytecode left beside it).
export PYTHONPATH=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd) PYTHONDONTWRITEBYTECODE=1
[ -f "$BUILD/CMakeCache.txt" ] || fail "no build folder at $BUILD"
[ -d "$GAME_DIR/motocross" ] || { echo "skipped: no generated game data in $GAME_DIR"; exit 0; }
unset QZ_HOME

P=$WORK/prefix
cmake --install "$BUILD" --prefix "$P" > "$WORK/install.log" 2>&1 || { cat "$WORK/install.log"; fail "cmake --install failed"; }

ID=org.rutline.Rutline
for f in bin/rutline bin/rutline-sim share/rutline/gamedata share/rutline/motocross/terrain.hf \
         share/applications/$ID.desktop share/metainfo/$ID.metainfo.xml \
         share/icons/hicolor/64x64/apps/$ID.png share/icons/hicolor/128x128/apps/$ID.png \
         share/icons/hicolor/256x256/apps/$ID.png share/man/man6/rutline.6 share/man/man6/rutline-sim.6; do
  [ -e "$P/$f" ] || fail "the install lacks $f"
done
[ -e "$P/share/rutline/rutline" ] && fail "the executables were copied into the data folder"

# The installed runner, started from a folder outside the checkout and the
# build, finds the installed data and digests the track as the build does.
built=$("$GAME_DIR/rutline-sim" info motocross | grep -i digest)
installed=$(cd "$WORK" && "$P/bin/rutline-sim" info motocross | grep -i digest)
[ -n "$built" ] || fail "the built rutline-sim printed no digest"
[ "$built" = "$installed" ] || fail "installed digest '$installed' differs from built '$built'"
echo "installed rutline-sim: $installed"

# Icon sizes are what their folders say.
python3 - "$P/share/icons/hicolor" "$ID" <<'PY' || fail "icon sizes"
import struct, sys
for s in (64, 128, 256):
    b = open(f"{sys.argv[1]}/{s}x{s}/apps/{sys.argv[2]}.png", "rb").read(24)
    assert b[:8] == b"\x89PNG\r\n\x1a\n" and struct.unpack(">II", b[16:24]) == (s, s), s
PY

if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$P/share/applications/$ID.desktop" || fail "desktop entry"
else echo "skipped desktop-file-validate: missing"; fi
if command -v appstreamcli >/dev/null; then
  appstreamcli validate --no-net "$P/share/metainfo/$ID.metainfo.xml" > "$WORK/as.log" 2>&1 || { cat "$WORK/as.log"; fail "AppStream metadata"; }
else echo "skipped appstreamcli: missing"; fi
for page in rutline rutline-sim; do
  warnings=$(groff -man -ww -z "$P/share/man/man6/$page.6" 2>&1)
  [ -z "$warnings" ] || fail "$page.6: $warnings"
  MANWIDTH=80 man -l "$P/share/man/man6/$page.6" 2>/dev/null | grep -q "^NAME" || fail "$page.6 does not render"
done

# A half-written install (data folder without its marker) is reported, not crashed on.
cp -r "$P" "$WORK/broken"
rm "$WORK/broken/share/rutline/gamedata"
(cd "$WORK" && SDL_VIDEODRIVER=offscreen timeout 60 "$WORK/broken/bin/rutline") > "$WORK/broken.out" 2>&1
status=$?
[ $status = 0 ] || fail "the game with missing data ended with status $status"
grep -q "Can't find game data" "$LOG" "$WORK/broken.out" || fail "no \"Can't find game data\" for a broken install"
rm -rf "$WORK/broken" "$LOG"

# The installed game reaches its first frames and draws the track: a
# screenshot with sky above and ground below.
if command -v xvfb-run >/dev/null && command -v xdotool >/dev/null; then
  cat > "$WORK/drive.sh" <<'SH'
"$P/bin/rutline" --track motocross --width 320 --height 240 &
pid=$!
for _ in $(seq 1 2400); do grep -q "Entering the main loop" "$LOG" 2>/dev/null && break; sleep 0.1; done
wid=""
for _ in $(seq 1 100); do wid=$(xdotool search --name '^Rutline$' 2>/dev/null | head -1); [ -n "$wid" ] && break; sleep 0.1; done
xdotool windowfocus --sync "$wid" 2>/dev/null || true
sleep 2
xdotool key Escape   # the main menu opens at start; the race behind it is drawn
sleep 1
xdotool key s
for _ in $(seq 1 600); do grep -q 'Saved "screenshot001.png"' "$LOG" 2>/dev/null && break; sleep 0.1; done
kill -TERM $pid
wait $pid
echo $? > "$WORK/status"
SH
  export P LOG WORK
  (cd "$WORK" && xvfb-run -a -s "-screen 0 320x240x24" bash "$WORK/drive.sh") || true
  [ "$(cat "$WORK/status" 2>/dev/null)" = 0 ] || fail "the installed game did not shut down cleanly"
  shot=$HOME_DIR/screenshot001.png
  [ -f "$shot" ] || fail "the installed game saved no screenshot"
  python3 - "$shot" <<'PY' || fail "the installed game's first frames show no sky over ground"
import sys
from pngread import read_png
w, h, rows = read_png(sys.argv[1])
def mean(y0, y1):
    px = [rows[y][x] for y in range(y0, y1) for x in range(0, w, 4)]
    return [sum(p[k] for p in px) / len(px) for k in range(3)]
top, bottom = mean(0, h // 8), mean(h - h // 4, h)
print("top", [round(v) for v in top], "bottom", [round(v) for v in bottom])
assert top[2] > top[0] and sum(abs(top[k] - bottom[k]) for k in range(3)) > 60
PY
  echo "installed game: first frames drawn"
else
  echo "skipped the installed game's window: xvfb-run or xdotool missing"
fi

# The Debian package.
if command -v dpkg-deb >/dev/null && command -v dpkg-shlibdeps >/dev/null; then
  (cd "$WORK" && cpack -G DEB -B "$WORK/deb" --config "$BUILD/CPackConfig.cmake") > "$WORK/cpack.log" 2>&1 || { tail -30 "$WORK/cpack.log"; fail "cpack -G DEB"; }
  deb=$(ls "$WORK"/deb/rutline_*.deb 2>/dev/null | head -1)
  [ -n "$deb" ] || fail "cpack made no rutline_*.deb"
  depends=$(dpkg-deb -f "$deb" Depends)
  echo "Depends: $depends"
  for lib in libode libsdl2 libpng; do
    echo "$depends" | grep -q "$lib" || fail "Depends lacks $lib"
  done
  dpkg-deb -c "$deb" > "$WORK/files"
  for f in ./usr/bin/rutline ./usr/bin/rutline-sim ./usr/share/rutline/gamedata \
           ./usr/share/applications/$ID.desktop ./usr/share/icons/hicolor/256x256/apps/$ID.png \
           ./usr/share/man/man6/rutline.6 ./usr/share/metainfo/$ID.metainfo.xml; do
    grep -q " $f\$" "$WORK/files" || fail "the package lacks $f"
  done
  echo "package: $(basename "$deb"), $(wc -l < "$WORK/files") entries"
else
  echo "skipped the package: dpkg-deb or dpkg-shlibdeps missing"
fi
echo "ok"
