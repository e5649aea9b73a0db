#!/usr/bin/env bash
# The shipped-library check refuses what would break on another desktop:
# each row puts one fault into a copy of a shipped bundle and expects the
# check to fail naming it.
#
#   shipped_library_check_refusals.sh CHECK_SCRIPT BASE_SET SHIPPED_BUNDLE DEBUG_PROGRAM
set -euo pipefail
check=$1 base_set=$2 shipped=$3 with_debug=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

run_row() { # NAME EXPECTED-TEXT [BASE_SET]
  local output
  if output=$(cmake "-DBUNDLES=$work/Fixture.app" "-DBASE_SET=${3:-$base_set}" -P "$check" 2>&1); then
    echo "$1: the check passed a bundle it must refuse" >&2
    return 1
  fi
  # CMake wraps a long message; the expected text is matched across lines.
  grep -qF -- "$2" <<<"$(tr -s '[:space:]' ' ' <<<"$output")" || {
    echo "$1: the refusal does not say \"$2\":" >&2
    echo "$output" >&2
    return 1
  }
  echo "$1: refused as expected"
}

fresh_fixture() {
  rm -rf "$work/Fixture.app"
  cp -a "$shipped" "$work/Fixture.app"
}

program=$(find "$shipped/Contents/MacOS" -type f ! -name qt.conf | head -n 1)
name=$(basename "$program")

fresh_fixture
patchelf --add-needed libnot-on-any-desktop.so.1 "$work/Fixture.app/Contents/MacOS/$name"
run_row "a library neither carried nor in the base set" \
  "needs libnot-on-any-desktop.so.1, which is neither in the bundle nor in the base set"

fresh_fixture
rm "$work/Fixture.app/Contents/Frameworks/libQt6Core.so.6"
run_row "a carried library gone missing" "needs libQt6Core.so.6, which is neither"

# The fault a desktop showed: the xcb platform needs extensions that Debian
# and Ubuntu package apart, so the bundle must carry them.
fresh_fixture
rm "$work/Fixture.app/Contents/Frameworks/libxcb-xkb.so.1"
run_row "an xcb extension the GL stack does not bring, not carried" \
  "needs libxcb-xkb.so.1, which is neither in the bundle nor in the base set"

fresh_fixture
cp "$with_debug" "$work/Fixture.app/Contents/MacOS/$name"
run_row "a program with its debug information" "carries debug sections"

fresh_fixture
grep -v '^libc\.so\.6 ' "$base_set" >"$work/base-set.txt"
echo "libc.so.6 : glibc" >>"$work/base-set.txt"
run_row "a base-set line without its packages" \
  '"libc.so.6 : glibc" is not "library | Debian package | Fedora package | reason"' "$work/base-set.txt"
