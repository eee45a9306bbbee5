#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# Drives the completion functions the way bash does: the line typed so far is
# split into COMP_WORDS (at blanks, with '=' a word of its own), the cursor
# at its end, and the offered words compared with the expected ones.
script=$1
[ -r "$script" ] || { echo "usage: completion-test.sh COMPLETION-SCRIPT"; exit 2; }
# shellcheck source=/dev/null
. "$script"

failures=0
# The word list bash would build from the line typed so far.
split_line()
{
    local line=$1 word
    COMP_WORDS=()
    for word in $line; do
        while [[ $word == *=* ]]; do
            [ -n "${word%%=*}" ] && COMP_WORDS+=("${word%%=*}")
            COMP_WORDS+=("=")
            word=${word#*=}
        done
        [ -n "$word" ] && COMP_WORDS+=("$word")
    done
    [[ $line == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
}

check()
{
    local line=$1 expected=$2 func
    split_line "$line"
    case ${COMP_WORDS[0]} in
        VORA) func=_vora_tool ;;
        VORAUpdater) func=_vora_updater ;;
        VORAtop) func=_vora_top ;;
        VORAgate) func=_vora_gate ;;
        VORAsim) func=_vora_sim ;;
    esac
    COMPREPLY=()
    $func
    local got="${COMPREPLY[*]}"
    if [ "$got" != "$expected" ]; then
        echo "FAIL: '$line'"
        echo "  expected: '$expected'"
        echo "  got:      '$got'"
        failures=$((failures + 1))
    fi
}

# line typed so far                    words offered
check 'VORA --node-i'                  '--node-info'
check 'VORA --h'                       '--help --help-all --hb-producer-time --hb-consumer-time --hb-monitoring'
check 'VORA -?'                        '-?'
check 'VORA --b'                       '--baudrate'
check 'VORA --tx'                      '--tx-can'
check 'VORA -p /dev/null --nmt '       'all,'
check 'VORA --nmt 5,'                  '5,op 5,preop 5,stop 5,reset 5,resetcom 5,operational 5,preoperational 5,pre-operational 5,pre-op 5,start'
check 'VORA --nmt 5,st'                '5,stop 5,start'
check 'VORA --nmt all,re'              'all,reset all,resetcom'
check 'VORA --nmt=all,pre'             'all,preop all,preoperational all,pre-operational all,pre-op'
check 'VORA -n='                       'all,'
check 'VORA --use-cache '              'yes no on off true false enable disable 1 0 y n en dis j'
check 'VORA --keep-nodes-op=n'         'no n'
check 'VORA --hb-monitoring e'         'enable en'
check 'VORA --set-configuration d'     'defaults'
check 'VORA --set-configuration 5,12'  '5,125,'
check 'VORA --set-configuration 5,125,' '5,125,enable 5,125,disable'
check 'VORA --node-info '              ''
check 'VORA --limited-monitor 1'       ''
check 'VORA -p /dev/nul'               '/dev/null'
check 'VORAUpdater --fl'               '--flashfirmware --flashdata'
check 'VORAUpdater -r 1'               '1000 125 10'
check 'VORA --set-configuration 5,1'   '5,1000, 5,125, 5,10,'
check 'VORAUpdater --lss '             '0 1'
check 'VORAUpdater -d /dev/nul'        '/dev/null'
check 'VORAUpdater -n '                ''
check 'VORAUpdater -f x -i'            '-i'
check 'VORAUpdater --help'             '--help --help-all'
check 'VORAUpdater -b'                 '-b'
check 'VORAtop --p'                     '--port'
check 'VORAtop -u -p /dev/nul'          '/dev/null'
check 'VORAtop -b '                     ''
check 'VORAgate --s'                    '--socket --stdio'
check 'VORAgate --m'                    '--max-clients'
check 'VORAgate -p /dev/nul'            '/dev/null'
check 'VORAgate --socket=/dev/nul'      '/dev/null'
check 'VORAgate --tcp '                 ''
check 'VORAsim --e'                     '--empty'
check 'VORAsim -b p'                    'port'
check 'VORAsim --trace /dev/nul'        '/dev/null'
check 'VORAsim -T '                     ''
check 'VORAsim --set='                  ''

[ $failures -eq 0 ] && echo "completion: all cases pass"
exit $((failures > 0))
