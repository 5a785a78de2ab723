#!/usr/bin/env bash
# The completion file loads into bash beside bash-completion and completes options, code pages and
# locales for the program.
set -uo pipefail
completion=$1
program=$2
library=$(pkg-config --variable=datadir bash-completion 2>/dev/null)/bash-completion/bash_completion
[ -r "$library" ] || library=/usr/share/bash-completion/bash_completion
if [ ! -r "$library" ]; then
    echo "bash-completion is not installed"
    exit 77
fi
# shellcheck disable=SC1090
source "$library"
# shellcheck disable=SC1090
source "$completion" || exit 1
[ "$(complete -p quorin-dedupe)" = "complete -F _quorin_dedupe quorin-dedupe" ] || {
    echo "not registered: $(complete -p quorin-dedupe 2>&1)"
    exit 1
}

# What bash hands the function for a command line typed up to its end: words split at blanks, and
# '=' a word of its own, as COMP_WORDBREAKS has it.
completions() {
    COMP_LINE="$program $1"
    read -r -a COMP_WORDS <<<"${COMP_LINE//=/ = }"
    [[ $COMP_LINE == *[\ =] ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    # compopt complains outside a real completion; what it sets is not checked here.
    _quorin_dedupe "$program" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}" 2>/dev/null
    printf '%s\n' "${COMPREPLY[@]}"
}

status=0
expect() {
    local want=$1
    shift
    local got
    got=$(completions "$*")
    if ! grep -qxF -- "$want" <<<"$got"; then
        echo "completing '$*' gave [$(tr '\n' ' ' <<<"$got")], without '$want'"
        status=1
    fi
}
refuse() {
    local unwanted=$1
    shift
    if completions "$*" | grep -qxF -- "$unwanted"; then
        echo "completing '$*' offered '$unwanted'"
        status=1
    fi
}

expect --keep-order --keep
expect --encoding= --enc
expect --temporary-directory= --temp
expect --output= -
refuse --list-encodings --li
expect UTF-16LE --encoding=UTF-16
expect windows-936-2000 "--encoding windows-9"
expect GBK --encoding=GB
refuse UTF-8 --encoding=GB
# Code pages in any case, by their common spellings too.
expect GB18030 --encoding=gb18
expect gb18030 --encoding=GB18
expect EUC-JP --encoding=euc-j
expect Shift_JIS --encoding=shift
expect UTF-8 --encoding=utf-8
refuse GBK --encoding=utf
expect --keep-order --keep-o
expect root --locale=ro
locale=$(locale -a 2>/dev/null | head -n 1)
[ -z "$locale" ] || expect "$locale" "--locale $locale"
exit $status
