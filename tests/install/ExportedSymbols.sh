#!/usr/bin/env bash
# The dynamic symbols of the two libraries a caller links:
#   ExportedSymbols.sh LIBRARY_FOLDER INCLUDE_FOLDER
# - libRuvAPI64.so defines exactly the names the family headers mark: the
#   functions after RUV_EXPORT and the classes after RUV_EXPORT_CLASS (their
#   members, virtual tables and type information), nothing of the standard
#   library and no other type information;
# - libRuvPlatform.so gives callers exactly the functions of RuvPlatform.h,
#   and the tree's own modules nothing of the standard library either.
set -euo pipefail
libraries=$1
headers=$2
failed=0

fail() {
  echo "FAIL: $*"
  failed=1
}

# Membership is asked with here-strings, never through a pipe into "grep -q":
# under pipefail, the writer killed by grep's early exit would fail the test.

# Declarations that start a line with the marker, their name before "(".
marked_functions() {
  grep -hoE "^$1 [^;{(]*[ *&][A-Za-z_][A-Za-z0-9_]*\(" "${@:2}" | sed -E 's/.*[ *&]([A-Za-z_][A-Za-z0-9_]*)\($/\1/' | sort -u
}

# Defined dynamic symbols, demangled, without the version node markers: "NAME@VERSION".
defined_symbols() {
  nm -D --defined-only "$1" | awk '$2 != "A" { $1 = ""; $2 = ""; sub(/^  /, ""); print }' | c++filt | sed 's/@@/@/'
}

# Standard-library names: the library's own, template instantiations (whose
# demangled form starts with a built-in return type) and their type information.
check_no_standard_library() {
  local leaked
  leaked=$(printf '%s\n' "$2" |
    grep -E '^((std|__gnu_cxx)::|[a-z ]+ (std|__gnu_cxx)::|(vtable|typeinfo|typeinfo name|VTT|guard variable) for (std|__gnu_cxx)::)' ||
    true)
  [ -z "$leaked" ] || fail "$1 exports standard-library symbols:"$'\n'"$leaked"
}

# --- libRuvAPI64.so ----------------------------------------------------------
family_headers=("$headers"/*.h)
functions=$(marked_functions RUV_EXPORT "${family_headers[@]}")
classes=$(grep -hoE 'class RUV_EXPORT_CLASS [A-Za-z_][A-Za-z0-9_]*' "${family_headers[@]}" | awk '{ print $3 }' | sort -u)
# A declaration the pattern above cannot read would go unexported unnoticed.
marker_lines=$(grep -hE '^RUV_EXPORT ' "${family_headers[@]}" | wc -l)
[ "$marker_lines" -eq "$(printf '%s\n' "$functions" | grep -c .)" ] ||
  fail "the family headers hold $marker_lines marked lines but $(printf '%s\n' "$functions" | grep -c .) readable declarations"
[ -n "$classes" ] || fail "no exported class found in $headers"

symbols=$(defined_symbols "$libraries/libRuvAPI64.so")
check_no_standard_library libRuvAPI64.so "$symbols"
while IFS= read -r symbol; do
  name=${symbol%@*}
  version=${symbol##*@}
  [ "$version" = RUVAPI64_1 ] || fail "libRuvAPI64.so: $name is in version $version"
  if grep -qxF "$name" <<<"$functions"; then continue; fi
  owner=$(printf '%s\n' "$name" | sed -E 's/^(vtable|typeinfo|typeinfo name) for //; s/::.*//')
  grep -qxF "$owner" <<<"$classes" || fail "libRuvAPI64.so exports $name, which no header marks"
done <<<"$symbols"
exported_names=$(printf '%s\n' "$symbols" | sed 's/@.*//')
for name in $functions; do
  grep -qxF "$name" <<<"$exported_names" || fail "libRuvAPI64.so does not export $name"
done
for class in $classes; do
  for part in "vtable for $class" "typeinfo for $class" "$class::$class()"; do
    grep -qxF "$part" <<<"$exported_names" || fail "libRuvAPI64.so does not export $part"
  done
done

# --- libRuvPlatform.so -------------------------------------------------------
public=$(marked_functions RUV_PLATFORM_EXPORT "$headers/RuvPlatform.h")
[ -n "$public" ] || fail "no platform function found in RuvPlatform.h"
symbols=$(defined_symbols "$libraries/libRuvPlatform.so")
check_no_standard_library libRuvPlatform.so "$symbols"
public_exported=$(printf '%s\n' "$symbols" | grep '@RUVPLATFORM_1$' | sed 's/@.*//' | sort -u)
[ "$public_exported" = "$public" ] ||
  fail "libRuvPlatform.so's public functions differ from RuvPlatform.h's:"$'\n'"$(diff <(echo "$public") <(echo "$public_exported") || true)"
other=$(printf '%s\n' "$symbols" | grep -vE '@(RUVPLATFORM_1|RUVPLATFORM_PRIVATE)$' || true)
[ -z "$other" ] || fail "libRuvPlatform.so exports symbols of no version node:"$'\n'"$other"

[ "$failed" -eq 0 ] && echo "exported symbols: as marked"
exit "$failed"
