# The folders under src/ depend in one direction only: a folder may include
# itself and the folders before it in the layer line of src/CMakeLists.txt
# (the same line the README's "Layout" shows). Names every include that runs
# the other way, or that names a folder outside the line, with file and line.
set -uo pipefail
ROOT=${RUTLINE_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
cd "$ROOT" || exit 1

line=$(sed -n 's/^set(RUTLINE_LAYERS \(.*\))$/\1/p' src/CMakeLists.txt)
[ -n "$line" ] || { echo "FAIL: no RUTLINE_LAYERS line in src/CMakeLists.txt"; exit 1; }
read -r -a layers <<<"$line"
declare -A rank
for i in "${!layers[@]}"; do rank[${layers[$i]}]=$i; done

# The README shows the same order.
readme=$(printf '%s < ' "${layers[@]}"); readme=${readme% < }
grep -qF "$readme" README.md || { echo "FAIL: README.md does not show the layer line: $readme"; exit 1; }

status=0
while IFS= read -r -d '' file; do
  folder=${file#src/}; folder=${folder%%/*}
  [ -n "${rank[$folder]+x}" ] || { echo "$file: folder '$folder' is not in the layer line"; status=1; continue; }
  n=0
  while IFS= read -r text; do
    n=$((n + 1))
    [[ $text =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\"([^\"]+)\" ]] || continue
    target=${BASH_REMATCH[1]}
    [[ $target == */* ]] || continue  # a file beside this one
    to=${target%%/*}
    if [ -z "${rank[$to]+x}" ]; then
      echo "$file:$n: includes \"$target\": '$to' is not a layer"
      status=1
    elif [ "${rank[$to]}" -gt "${rank[$folder]}" ]; then
      echo "$file:$n: $folder includes \"$target\" from the later layer $to"
      status=1
    fi
  done <"$file"
done < <(find src -mindepth 2 -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.inc' \) -print0 | sort -z)
[ $status -eq 0 ] && echo "layers: ${#layers[@]} layers, every include runs downwards"
exit $status
