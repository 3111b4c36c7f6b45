#!/bin/bash
# A salt and suffix set in the environment are never ignored: a build folder
# configured before with others takes them and says so, printing no value;
# scripts/run and scripts/test say once when a build has the default salt.
#   salt-from-environment.sh SOURCE_DIR SCRATCH_DIR
set -uo pipefail
source_dir=$1
dir=$2
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
rm -rf "$dir"
first=abcdefghijklmnopq
second=zyxwvutsrqponmlkj
env -u TESSAVO_SUFFIX TESSAVO_SALT=$first cmake -S "$source_dir" -B "$dir" -DBUILD_TESTING=OFF >/dev/null 2>&1 ||
  fail "the first configure"
out=$(env -u TESSAVO_SUFFIX TESSAVO_SALT=$second cmake -S "$source_dir" -B "$dir" -DBUILD_TESTING=OFF 2>&1)
grep -q 'TESSAVO_SALT in the environment differs from this build folder.s: taking the environment.s' <<<"$out" ||
  fail "a new salt was not said: $out"
grep -qx "TESSAVO_SALT:STRING=$second" "$dir/CMakeCache.txt" || fail "the build folder kept its old salt"
grep -q -e "$first" -e "$second" <<<"$out" && fail "a salt was printed"
grep -qx 'TESSAVO_DEFAULT_SALT_IN_USE:INTERNAL=OFF' "$dir/CMakeCache.txt" || fail "an own salt taken for the default"
# Unchanged: nothing said.
out=$(env -u TESSAVO_SUFFIX TESSAVO_SALT=$second cmake -S "$source_dir" -B "$dir" -DBUILD_TESTING=OFF 2>&1)
grep -q 'differs' <<<"$out" && fail "an unchanged salt was said to differ"
# What scripts/run and scripts/test say of a build with the default salt.
. "$source_dir/scripts/common.sh"
said=$(say_default_salt "$dir" scripts/run 2>&1)
[ -z "$said" ] || fail "said of an own salt: $said"
sed -i 's/^TESSAVO_DEFAULT_SALT_IN_USE:INTERNAL=OFF$/TESSAVO_DEFAULT_SALT_IN_USE:INTERNAL=ON/' "$dir/CMakeCache.txt"
said=$(say_default_salt "$dir" scripts/run 2>&1 >/dev/null)
[ "$said" = "scripts/run: this build carries the repository's default salt, so its digests are ones anyone can compute; for your own, set TESSAVO_SALT=<17 lower-case letters> and TESSAVO_SUFFIX=<4 digits> in the environment" ] ||
  fail "said: $said"
rm -rf "$dir"
[ "$failures" -eq 0 ] && echo "the environment's salt is never ignored"
exit $((failures > 0))
