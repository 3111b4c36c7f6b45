#!/bin/bash
# style-check.sh format SOURCE_DIR
#   every C and C++ source and header is as .clang-format writes it
# style-check.sh tidy SOURCE_DIR BUILD_DIR
#   clang-tidy (.clang-tidy) finds nothing in the build's own sources
# Exits 77 (skipped), saying why, where the tool is missing.
set -uo pipefail
what=$1
source=$2
cd "$source" || exit 1
sources() {
  find app cli record ui camera storage digest tests bench -name '*.cpp' -o -name '*.h' -o -name '*.c' | sort
}
case $what in
  format)
    command -v clang-format >/dev/null || { echo "SKIP: clang-format is missing (Debian package clang-format)"; exit 77; }
    count=0
    failed=0
    while read -r file; do
      count=$((count + 1))
      if ! clang-format --dry-run --Werror "$file" 2>/tmp/style-check.$$; then
        head -n 20 /tmp/style-check.$$
        failed=$((failed + 1))
      fi
    done < <(sources)
    rm -f /tmp/style-check.$$
    [ "$failed" -eq 0 ] && echo "$count sources formatted" || echo "$failed of $count sources are not formatted: clang-format -i them"
    exit $((failed > 0))
    ;;
  tidy)
    build=$3
    tidy=$(command -v clang-tidy-14 || command -v clang-tidy) ||
      { echo "SKIP: clang-tidy is missing (Debian package clang-tidy)"; exit 77; }
    [ -f "$build/compile_commands.json" ] || { echo "no $build/compile_commands.json"; exit 1; }
    # The build's own sources, not what moc and the configure step generate;
    # a file unchanged since its last analysis is taken from the cache.
    if ! python3 "$source/tests/tidy-cached.py" "$tidy" "$source" "$build" \
      "^$source/(app|cli|record|ui|camera|storage|digest|tests|bench)/([^/]*/){0,2}[^/]*\.(cpp|c)\$"; then
      echo "clang-tidy found something"
      exit 1
    fi
    echo "clang-tidy finds nothing"
    ;;
esac
