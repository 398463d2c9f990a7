#!/usr/bin/env bash
# Refuses a back edge between layers: a file may include only its own layer or lower ones; and a
# cycle between any two folders, of one layer too (infrastructure and network, the layer-4 folders):
# between two folders the includes go one way.
set -u
root=${1:-$(dirname "$0")/..}
cd "$root" || exit 2
rank() {
  case "$1" in
    system) echo 0 ;;
    framework) echo 1 ;;
    infrastructure|network) echo 2 ;;
    dil) echo 3 ;;
    executive|links|simulink|numeric|phasor) echo 4 ;;
    models) echo 5 ;;
    *) echo -1 ;;
  esac
}
layer_of() {
  case "$1" in
    system/*) echo system ;;
    src/*) p=${1#src/}; echo "${p%%/*}" ;;
    models/*) echo models ;;
    *) echo "" ;;
  esac
}
bad=0
declare -A edge
while IFS= read -r file; do
  own=$(layer_of "$file"); [ -n "$own" ] || continue
  r_own=$(rank "$own"); [ "$r_own" -ge 0 ] || continue
  while IFS= read -r inc; do
    target=${inc%%/*}
    r_t=$(rank "$target"); [ "$r_t" -ge 0 ] || continue
    if [ "$r_t" -gt "$r_own" ]; then
      echo "layering: $file includes $inc (layer $target is above $own)"
      bad=1
    fi
    if [ "$target" != "$own" ] && [ -z "${edge[$own>$target]:-}" ]; then edge[$own>$target]="$file includes $inc"; fi
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
done < <(find system src models -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.cpp' -o -name '*.c' \) 2>/dev/null)
for key in "${!edge[@]}"; do
  a=${key%%>*} b=${key#*>}
  if [[ "$a" < "$b" ]] && [ -n "${edge[$b>$a]:-}" ]; then
    echo "layering: $a and $b include each other (${edge[$key]}; ${edge[$b>$a]})"
    bad=1
  fi
done
if [ $bad -ne 0 ]; then exit 1; fi
echo "layering: 1 passed, 0 failed"
