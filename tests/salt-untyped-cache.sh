#!/bin/sh
# salt-in-programs.py on a build configured with -DTESSAVO_SALT=... without
# :STRING, whose cache then types the settings UNINITIALIZED: it reads them
# all the same. The build's own window program stands in for that build's.
#   salt-untyped-cache.sh SOURCE_DIR BUILD_DIR
set -eu
source=$1
build=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/app"
cp "$build/app/tessavo-simulated" "$scratch/app/"
sed -n 's/^\(TESSAVO_SALT\|TESSAVO_SUFFIX\):[A-Z]*=/\1:UNINITIALIZED=/p' "$build/CMakeCache.txt" >"$scratch/CMakeCache.txt"
exec python3 "$source/tests/salt-in-programs.py" "$scratch"
