#!/usr/bin/env bash
# Checks the stand-in seam in a linked model executable:
#   standin_seam_check.sh MODEL STANDIN_LIB UNITS_FILE
# UNITS_FILE has one "<unit> <1 if its target is built, else 0>" line per unit with a stand-in.
# A built unit's stand-in must not be linked (its marker absent), an unbuilt unit's must be, and no
# service of the seam may be a weak definition (a weak one would silently win over nothing, or lose
# to whatever the linker happens to pull).
set -euo pipefail
model=$1 lib=$2 units=$3
syms=$(nm "$model")
fail=0
while read -r unit built; do
  [ -n "$unit" ] || continue
  if grep -q " tavo_standin_${unit}\$" <<<"$syms"; then linked=1; else linked=0; fi
  if [ "$built" = 1 ] && [ "$linked" = 1 ]; then echo "FAIL: $unit is built but its stand-in is linked"; fail=1; fi
  if [ "$built" = 0 ] && [ "$linked" = 0 ]; then echo "FAIL: $unit is not built and no stand-in is linked"; fail=1; fi
done <"$units"
# Every service the stand-ins define is a strong definition in the model.
for f in $(nm --defined-only "$lib" | awk '$2 == "T" {print $3}'); do
  if grep -Eq " [WwVv] ${f}\$" <<<"$syms"; then echo "FAIL: $f is a weak definition in the model"; fail=1; fi
done
[ "$fail" = 0 ] && echo "PASS stand-in seam"
exit $fail
