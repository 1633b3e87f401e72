#!/usr/bin/env bash
# check-no-crash-points.sh [--expect-some] FILE...: fails when a program FILE
# holds a trace of the test-only crash points (platform/crash_point.h): the
# names VORTA_TEST_CRASH_AT and VORTA_TEST_CLOCK, or the name of a step the
# sources pass to CrashPoint (those of one word, such as "claimed", are
# ordinary words of the program too and are not looked for). With --expect-some it fails when a FILE
# holds none, which shows that the check sees them in vorta-xml-crash-points.
set -euo pipefail
cd "$(dirname "$0")/.."
expect_some=no
if [ "${1:-}" = "--expect-some" ]; then
  expect_some=yes
  shift
fi
traces=$(mktemp)
found=$(mktemp)
trap 'rm -f "$traces" "$found" "$found.all"' EXIT
printf '%s\n' VORTA_TEST_CRASH_AT VORTA_TEST_CLOCK >"$traces"
git ls-files -z -- '*.cc' | xargs -0 grep -hoE 'CrashPoint\("[a-z]+_[a-z_]+"\)' |
  sed -E 's/^CrashPoint\("(.*)"\)$/\1/' | sort -u >>"$traces"
[ "$(wc -l <"$traces")" -gt 2 ] || { echo "check-no-crash-points: no crash point found in the sources" >&2; exit 1; }
for file in "$@"; do
  # The strings go to a file first: under pipefail, grep ending a pipe early
  # would fail the check with strings' SIGPIPE.
  strings -a "$file" >"$found.all"
  grep -oF -f "$traces" "$found.all" | sort -u >"$found" || true
  rm -f "$found.all"
  if [ "$expect_some" = no ] && [ -s "$found" ]; then
    echo "$file holds the test-only crash points: $(tr '\n' ' ' <"$found")" >&2
    exit 1
  fi
  if [ "$expect_some" = yes ] && [ ! -s "$found" ]; then
    echo "check-no-crash-points: no crash point seen in $file, which has them" >&2
    exit 1
  fi
done
