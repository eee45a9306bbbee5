#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# Every option that a program's full help lists must be offered by the bash
# completion and described in the manual page, the completion must offer no
# option the program does not have, and the manual page must refer to the
# pages of the other programs beside it.
#   options-test.sh COMPLETION-SCRIPT PROGRAM COMPLETION-LIST MANUAL-PAGE [HELP-OPTION]
# HELP-OPTION is the one that lists every option (--help-all by default).
script=$1 program=$2 list=$3 page=$4 helpOption=${5:---help-all}
[ -r "$script" ] && [ -x "$program" ] && [ -r "$page" ] ||
    { echo "usage: options-test.sh COMPLETION-SCRIPT PROGRAM COMPLETION-LIST MANUAL-PAGE"; exit 2; }
# shellcheck source=/dev/null
. "$script"
set -f # "-?" is an option here, not a pattern

# The option words of the help: the leading words of each option line up to
# the first one that is not an option ("-p, --port <name>", "-?  Shows ...").
help_options()
{
    "$program" "$helpOption" | while read -r line; do
        [[ $line == -* ]] || continue
        for word in $line; do
            [[ $word == -* ]] || break
            printf '%s\n' "${word%,}"
        done
    done | sort -u
}

failures=0
expected=$(help_options)
offered=$(printf '%s\n' ${!list} | sort -u)
[ -n "$expected" ] || { echo "FAIL: $program --help-all lists no option"; exit 1; }
while read -r option; do
    echo "FAIL: the completion does not offer $option"
    failures=$((failures + 1))
done < <(comm -23 <(echo "$expected") <(echo "$offered"))
while read -r option; do
    echo "FAIL: the completion offers $option, which $program does not have"
    failures=$((failures + 1))
done < <(comm -13 <(echo "$expected") <(echo "$offered"))
while read -r option; do
    grep -qF -- "*$option*" "$page" && continue
    echo "FAIL: $page does not describe $option"
    failures=$((failures + 1))
done <<<"$expected"

# The manual page points to every other program's page.
while read -r other; do
    name=$(basename "$other" .1.scd)
    [ "$name" = "$(basename "$page" .1.scd)" ] && continue
    grep -qF -- "*$name*(1)" "$page" && continue
    echo "FAIL: $page does not refer to $name(1)"
    failures=$((failures + 1))
done < <(find "$(dirname "$page")" -maxdepth 1 -name '*.1.scd')

[ $failures -eq 0 ] && echo "$(basename "$program"): completion and manual page list every option"
exit $((failures > 0))
