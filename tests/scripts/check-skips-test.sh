#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# scripts/check-skips on small JUnit files as CTest writes them: a run may
# pass only when each skipped test is allowed, and every skip is printed
# with its reason.
script=$1
[ -r "$script" ] || { echo "usage: check-skips-test.sh CHECK-SKIPS"; exit 2; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
failures=0

# A test that ran and one that skipped with a reason holding XML entities;
# the second is a parameterised test, named with its GetParam() note.
cat >"$dir/skipped.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<testsuite name="(empty)" tests="2" failures="0" disabled="0" skipped="1">
	<testcase name="Ran.Fine" classname="Ran.Fine" time="0.01" status="run">
		<system-out>[ RUN      ] Ran.Fine
[       OK ] Ran.Fine (0 ms)
</system-out>
	</testcase>
	<testcase name="Rows/Port.Opens/Fast  # GetParam() = Fast" classname="Rows/Port.Opens/Fast  # GetParam() = Fast" time="0.01" status="notrun">
		<skipped message="SKIP_REGULAR_EXPRESSION_MATCHED"/>
		<system-out>[ RUN      ] Rows/Port.Opens/Fast
/src/tests/PortTest.cpp:31: Skipped
not under emulation: qemu&apos;s termios knows no rate &gt; 460800
[  SKIPPED ] Rows/Port.Opens/Fast (0 ms)
</system-out>
	</testcase>
</testsuite>
XML
# The same run without the skip.
sed '/<testcase name="Rows/,/<\/testcase>/d' "$dir/skipped.xml" >"$dir/clean.xml"
printf '# allowed\nRows/Port.Opens/Fast\n' >"$dir/allowed"
printf 'Other.Test   # another one\n' >"$dir/others"

# case: results, list ("-" for none), expected status, text the output must hold
while IFS='|' read -r results list status text; do
  if [ "$list" = "-" ]; then
    output=$(sh "$script" "$dir/$results" 2>&1)
  else
    output=$(sh "$script" "$dir/$results" "$dir/$list" 2>&1)
  fi
  got=$?
  if [ "$got" != "$status" ] || ! printf '%s\n' "$output" | grep -Fq -- "$text"; then
    echo "FAIL: $results with list $list: status $got (expected $status), output:"
    printf '%s\n' "$output" | sed 's/^/    /'
    echo "    (expected it to hold: $text)"
    failures=$((failures + 1))
  fi
done <<CASES
clean.xml|-|0|0 skipped, 0 of them not allowed
skipped.xml|-|1|skipped, and may not be: Rows/Port.Opens/Fast: not under emulation: qemu's termios knows no rate > 460800
skipped.xml|-|1|no test may skip on a native build
skipped.xml|allowed|0|skipped (listed in $dir/allowed): Rows/Port.Opens/Fast: not under emulation
skipped.xml|others|1|skipped, and may not be: Rows/Port.Opens/Fast
skipped.xml|others|1|listed in $dir/others but not skipped: Other.Test
missing.xml|-|2|no test results to read
clean.xml|missing|2|no list of allowed skips
CASES

[ "$failures" -eq 0 ] && echo "check-skips: every case as expected"
[ "$failures" -eq 0 ]
