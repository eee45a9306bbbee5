#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# The manual-page converter: each case is a piece of markup and the roff it
# must become (the title lines left out), or a markup error it must refuse.
converter=${1:?usage: scd2roff-test.sh SCD2ROFF}
work=$(mktemp -d /tmp/vora-scd-XXXXXX) || exit 1
trap 'rm -rf "$work"' EXIT
failures=0
tab=$(printf '\t')

converts()
{
    name=$1 markup=$2 expected=$3
    printf 'PAGE(1)\n%s\n' "$markup" >"$work/page.scd"
    if ! sh "$converter" "$work/page.scd" >"$work/out" 2>"$work/err"; then
        echo "FAIL: $name: refused: $(cat "$work/err")"
        failures=$((failures + 1))
        return
    fi
    sed 1,3d "$work/out" >"$work/body"
    printf '%s\n' "$expected" >"$work/want"
    if ! cmp -s "$work/body" "$work/want"; then
        echo "FAIL: $name"
        diff "$work/want" "$work/body"
        failures=$((failures + 1))
    fi
}

refuses()
{
    name=$1 markup=$2
    printf 'PAGE(1)\n%s\n' "$markup" >"$work/page.scd"
    if sh "$converter" "$work/page.scd" >/dev/null 2>&1; then
        echo "FAIL: $name: accepted"
        failures=$((failures + 1))
    fi
}

converts "heading and paragraph" "# NAME

text" '.SH "NAME"
.PP
text'
converts "roff's own characters" ".TH looks like a request
'so does this
"'a\\b and --option' '.PP
\&.TH looks like a request
\&'"'"'so does this
a\eb and \-\-option'
converts "bold, italic, escaped star" '*-p* _PORT_ and \*not bold\*' '.PP
\fB\-p\fR \fIPORT\fR and *not bold*'
converts "underscores inside a word" "ENV{ID_MM_DEVICE_IGNORE} and snake_case_name" '.PP
ENV{ID_MM_DEVICE_IGNORE} and snake_case_name'
converts "indented body under an option" "*-x*
${tab}explained
${tab}further

back" '.PP
\fB\-x\fR
.RS 4
explained
further
.RE
.PP
back'
converts "bulleted items with continuations" "- one
${tab}more of one
- two" '.IP \(bu 2
one
more of one
.IP \(bu 2
two'
converts "literal block kept as written" '```
.z *x* _y_ a\b
```' '.PP
.RS 4
.nf
\&.z *x* _y_ a\eb
.fi
.RE'
converts "line break" "first ++
second" '.PP
first
.br
second'

refuses "unclosed bold" "*open"
refuses "unclosed italic" "_open"
refuses "unclosed literal block" '```
text'
refuses "indent with spaces" "*-x*
    body"
printf 'no title\n' >"$work/bad.scd"
sh "$converter" "$work/bad.scd" >/dev/null 2>&1 && { echo "FAIL: page without a title line accepted"; failures=$((failures + 1)); }

[ $failures -eq 0 ] && echo "scd2roff: all cases pass"
exit $((failures > 0))
