#!/usr/bin/env bash
# Runs one test of wayland_program_test. Under load, weston's XWayland has now and then
# ended by itself in the middle of a test, taking the program's and the test's own
# connections with it ("X connection to :N broken"). That is the compositor's fault, not
# the program's: a weston test that fails that way, and that did not end the X server on
# purpose, runs once more, and fails for good if it fails again.
set -uo pipefail
out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$@" 2>&1 | tee "$out"
status=${PIPESTATUS[0]}
if [[ $status -ne 0 && "$*" == *"/weston"* && "$*" != *"LosingTheXServer"* ]] &&
   grep -q "X connection to .* broken" "$out"; then
  echo "== weston's X server went away by itself during the test; running it once more"
  "$@"
  status=$?
fi
exit "$status"
