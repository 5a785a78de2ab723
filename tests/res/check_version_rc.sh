#!/usr/bin/env bash
# Compiles the Windows version resource and reads it back, field by field.
set -euo pipefail
rc=$1
windres=$(command -v x86_64-w64-mingw32-windres || command -v windres || true)
if [ -z "$windres" ]; then
    echo "no resource compiler; skipped"
    exit 0
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$windres" -c 936 -i "$rc" -O res -o "$work/version.res"
"$windres" -i "$work/version.res" -O rc -o "$work/back.rc"
expect() {
    if ! grep -qF -- "$1" "$work/back.rc"; then
        echo "missing from the compiled resource: $1" >&2
        cat "$work/back.rc" >&2
        exit 1
    fi
}
expect 'LANGUAGE 4, 2'
expect 'FILEVERSION 1, 0, 0, 3'
expect 'PRODUCTVERSION 1, 0, 0, 3'
expect 'FILEFLAGS 0x2'
expect 'FILEOS 0x4'
expect 'FILETYPE 0x1'
expect 'BLOCK "080403A8"'
expect 'VALUE "CompanyName", "Quorin"'
expect 'VALUE "FileDescription", "Quorin"'
expect 'VALUE "FileVersion", "1.0.0.3"'
expect 'VALUE "ProductVersion", "1.0.0.0"'
for empty in InternalName LegalCopyright LegalTrademarks OriginalFilename ProductName Comments; do
    expect "VALUE \"$empty\", \"\""
done
expect 'VALUE "Translation", 0x804, 936'
echo "version resource holds every field"
