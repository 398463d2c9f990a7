#!/usr/bin/env bash
# The main job as far as the system goes today: a self-check of the built runtime.
set -euo pipefail
build=$1
echo "main job: self-check of the runtime in $build"
for t in "$build"/system/tests/*_test "$build"/src/*/tests/*_test; do
  [ -x "$t" ] || continue
  "$t" --gtest_brief=1 >/dev/null 2>&1 && echo "  ok   $(basename "$t")" || { echo "  FAIL $(basename "$t")"; exit 1; }
done
echo "main job: done"
