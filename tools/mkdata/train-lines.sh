#!/bin/bash
# Makes the shipped tracks' racing lines again: rutline-sim train for every
# track and robot skill, in a scratch home folder, and copies the files into
# tools/mkdata/lines/, from where rutline-mkdata puts them into the game
# data. Run after changing the tracks or the auto pilot (naming tracks makes
# only those; separate runs for separate tracks may go side by side):
#   bash tools/mkdata/train-lines.sh [BUILD_DIR [TRACK...]]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build}
shift $(($# > 0 ? 1 : 0))
tracks=${*:-practice motocross stadium}
sim=${RUTLINE_SIM:-$build/game/rutline-sim}  # a copy, to rebuild meanwhile
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
for track in $tracks; do
  for skill in 0 1 2; do
    # The guide rider's variants, then the crediting races (a minute or
    # three a track and skill).
    XDG_DATA_HOME=$scratch HOME=$scratch QZ_HOME=$build/game nice -n 5 "$sim" train "$track" --skill "$skill" --quiet
  done
  mkdir -p "$here/lines/$track"
  cp "$scratch/Rutline/$track"/lines_* "$here/lines/$track/"
done
