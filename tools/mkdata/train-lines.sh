#!/bin/bash
# Makes the shipped tracks' racing lines again: rutline-sim train for every
# track and robot skill, in a scratch home folder, and copies the files into
# tools/mkdata/lines/, from where rutline-mkdata puts them into the game
# data. Run after changing the tracks or the auto pilot:
#   bash tools/mkdata/train-lines.sh [BUILD_DIR]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build}
sim=${RUTLINE_SIM:-$build/game/rutline-sim}  # a copy, to rebuild meanwhile
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
for track in practice motocross stadium; do
  for skill in 0 1 2; do
    # The guide rider's variants, then the crediting races (a minute or
    # two a track and skill).
    XDG_DATA_HOME=$scratch HOME=$scratch QZ_HOME=$build/game nice -n 5 "$sim" train "$track" --skill "$skill" --quiet
  done
  mkdir -p "$here/lines/$track"
  cp "$scratch/Rutline/$track"/lines_* "$here/lines/$track/"
done
