#!/usr/bin/env bash
# The manual page built from the program's --help renders without complaint and names every option
# that the help names.
set -euo pipefail
page=$1
program=$2
rendered=$(LC_ALL=C MANWIDTH=100 man -l -P cat "$page" 2>&1 >/dev/null) || {
    echo "man -l failed: $rendered"
    exit 1
}
if [ -n "$rendered" ]; then
    echo "man -l complained: $rendered"
    exit 1
fi
text=$(LC_ALL=C MANWIDTH=100 man -l -P cat "$page")
status=0
grep -q '^NAME' <<<"$text" || { echo "no NAME section"; status=1; }
grep -q 'quorin-dedupe - write the distinct lines' <<<"$text" || { echo "no name line"; status=1; }
grep -q 'Copyright (C)' <<<"$text" || { echo "no copyright from --version"; status=1; }
options=$("$program" --help | grep -oE '(^|[ ,])--?[a-zA-Z][a-zA-Z-]*' | tr -d ' ,' | sort -u)
[ -n "$options" ] || { echo "no options found in --help"; exit 1; }
for option in $options; do
    if ! grep -qE -- "(^|[ ,])$option([ =,]|$)" <<<"$text"; then
        echo "option $option is missing from the manual page"
        status=1
    fi
done
exit $status
