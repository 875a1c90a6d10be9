#!/usr/bin/env bash
# Runs one test of wayland_program_test. weston is not steady under load: its XWayland has
# now and then ended by itself in the middle of a test ("X connection to :N broken"), and
# it has placed a newly mapped window at a place of its own choosing rather than the one
# asked for. A weston test that fails runs once more, and fails for good if it fails
# again; a fault of the program's fails both times. mutter's tests run once.
set -uo pipefail
"$@"
status=$?
if [[ $status -ne 0 && "$*" == *"/weston"* ]]; then
  echo "== a weston test failed; running it once more, as weston itself is not steady"
  "$@"
  status=$?
fi
exit "$status"
