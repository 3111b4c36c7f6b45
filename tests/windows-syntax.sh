#!/bin/sh
# Compiles sources for Windows with Debian's mingw-w64 cross compiler in
# syntax-only mode, against this machine's Qt headers, so that a fault in a
# Windows-only branch fails here. Exits 77 (skipped) where the compiler is missing.
#   windows-syntax.sh -I<dir>... -- <source>...
compiler=x86_64-w64-mingw32-g++-posix
if ! command -v "$compiler" >/dev/null 2>&1; then
  echo "SKIP: $compiler is missing (Debian package g++-mingw-w64-x86-64-posix)"
  exit 77
fi
flags=""
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
  flags="$flags $1"
  shift
done
shift
failed=0
for source in "$@"; do
  # shellcheck disable=SC2086
  if ! "$compiler" -std=c++17 -fsyntax-only -Wno-attributes -Wall -Wextra -Werror $flags "$source"; then
    echo "FAILED for Windows: $source"
    failed=1
  fi
done
[ "$failed" -eq 0 ] && echo "$# sources compile for Windows"
exit "$failed"
