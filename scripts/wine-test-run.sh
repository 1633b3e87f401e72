#!/usr/bin/env bash
# Runs a program of the 64-bit Windows build under wine64: the emulator
# through which ctest lists and runs the Windows tests. Under a heavy load
# Wine now and then fails to start a process at all: its launcher ends with
# an error status at once, before the program has printed anything. Every
# test program prints its first line from main(), so a run that fails with
# nothing on standard output never reached the program, and it is started
# again (three starts at most), with a line on standard error; any other
# outcome is the program's own and is passed on as it is. VORTA_WINE64 names
# another launcher (one that fails on purpose, to see the retry at work).
set -uo pipefail
wine=${VORTA_WINE64:-/usr/lib/wine/wine64}
out=$(mktemp)
trap 'rm -f "$out"' EXIT
for attempt in 1 2 3; do
  "$wine" "$@" | tee "$out"
  status=${PIPESTATUS[0]}
  if ((status == 0)) || [ -s "$out" ] || ((attempt == 3)); then
    exit "$status"
  fi
  echo "wine-test-run: $1 ended with status $status before printing anything (start $attempt); starting it again" >&2
  sleep "0.$((2 * attempt))"
done
