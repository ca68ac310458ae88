#!/usr/bin/env bash
# Compiles the Windows resources with the MinGW resource compiler (with the
# host's C preprocessor, since no MinGW compiler is needed otherwise), then
# reads the compiled resources back and checks what Windows will see.
# Usage: check_windows_resources.sh <repository root> <work folder> [cpp]
set -euo pipefail
root=$1 work=$2 cpp=${3:-cpp}
windres=x86_64-w64-mingw32-windres
mkdir -p "$work"
cd "$root/packaging/windows"
"$windres" --preprocessor="$cpp" --preprocessor-arg=-E --preprocessor-arg=-xc \
  -I "$root" ravelo.rc -O coff -o "$work/ravelo.res.o"
"$windres" --preprocessor="$cpp" --preprocessor-arg=-E --preprocessor-arg=-xc \
  -I "$root" ravelo.rc -O res -o "$work/ravelo.res"
[ -s "$work/ravelo.res.o" ] || { echo "no object file"; exit 1; }
"$windres" -i "$work/ravelo.res" -O rc > "$work/decompiled.rc"

failures=0
expect() {  # expect <description> <extended regex>
  if ! grep -Eq -- "$2" "$work/decompiled.rc"; then echo "missing: $1"; failures=$((failures + 1)); fi
}
expect_one() {  # the whole compiled file uses one language, 1033
  local langs
  langs=$(grep -E '^LANGUAGE ' "$work/decompiled.rc" | sort -u)
  [ "$langs" = "LANGUAGE 9, 1" ] || { echo "languages: $langs"; failures=$((failures + 1)); }
}
expect_one
expect "icon group 32512" '^32512 14 /\* RT_GROUP_ICON \*/'
expect "six icon images" 'Has 6 elements'
for size in '\\000\\000' '\\200\\200' '\\100\\100' '\\060\\060' '\\040\\040' '\\020\\020'; do
  expect "icon image $size at 32 bits" "\"$size\\\\000\\\\000\", 1, 32,"
done
expect "file version" '^ FILEVERSION 0, 1, 22, 0$'
expect "product version" '^ PRODUCTVERSION 0, 1, 22, 0$'
expect "application file type" '^ FILETYPE 0x1$'
expect "neutral Unicode string table" 'BLOCK "000004b0"'
expect "ProductName" 'VALUE "ProductName", "Ravelo"$'
expect "FileDescription" 'VALUE "FileDescription", "Ravelo"$'
expect "FileVersion" 'VALUE "FileVersion", "0.1.22"$'
expect "ProductVersion" 'VALUE "ProductVersion", "0.1.22"$'
expect "CompanyName" 'VALUE "CompanyName", "[^"]+"$'
expect "translation: neutral language, Unicode" 'VALUE "Translation", 0x0, 1200$'
expect "manifest resource type 24 id 1" '^1 24 /\* RT_MANIFEST \*/'
manifest=$(tr -d '\n' < "$root/packaging/windows/ravelo.exe.manifest")
for attr in 'type="win32"' 'name="Microsoft.Windows.Common-Controls"' 'version="6.0.0.0"' \
            'processorArchitecture="\*"' 'publicKeyToken="6595b64144ccf1df"' 'language="\*"'; do
  grep -Eq "$attr" <<<"$manifest" || { echo "manifest lacks $attr"; failures=$((failures + 1)); }
done
for absent in requestedExecutionLevel dpiAware dpiAwareness; do
  if grep -q "$absent" <<<"$manifest"; then echo "manifest sets $absent"; failures=$((failures + 1)); fi
done
[ "$(grep -o '<dependency>' <<<"$manifest" | wc -l)" = 1 ] || { echo "not exactly one dependency"; failures=$((failures + 1)); }
grep -aq 'Microsoft.Windows.Common-Controls' "$work/ravelo.res" || { echo "manifest not compiled in"; failures=$((failures + 1)); }

[ "$failures" = 0 ] && echo "Windows resources: all checks passed"
exit $((failures > 0))
