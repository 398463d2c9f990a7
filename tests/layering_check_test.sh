#!/usr/bin/env bash
# The layering check on small trees of its own: a back edge and a cycle between two folders of one
# layer are refused, one-way includes pass.
set -u
check=$(dirname "$0")/layering_check.sh
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
fails=0
expect() {  # expect <status> <what>
  local got
  bash "$check" "$tree" >/dev/null 2>&1
  got=$?
  if [ "$got" -ne "$1" ]; then echo "FAILED: $2: status $got, expected $1"; fails=1; fi
}
mkdir -p "$tree/system" "$tree/src/network" "$tree/src/infrastructure" "$tree/src/framework"
echo '#include "framework/A.h"' >"$tree/src/network/N.h"
echo '#include "network/N.h"' >"$tree/src/infrastructure/I.h"
expect 0 "one-way includes"
echo '#include "infrastructure/I.h"' >"$tree/src/network/M.cpp"
expect 1 "network and infrastructure including each other"
rm "$tree/src/network/M.cpp"
echo '#include "network/N.h"' >"$tree/src/framework/F.cpp"
expect 1 "framework including the network layer"
exit $fails
