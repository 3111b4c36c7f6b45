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
# One source: how the sources are checked, in parallel, below.
if [ "${1:-}" = "--one" ]; then
  source=$2
  shift 2
  "$compiler" -std=c++17 -fsyntax-only -Wno-attributes -Wall -Wextra -Werror "$@" "$source" && exit 0
  echo "FAILED for Windows: $source"
  exit 1
fi
flags=""
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
  flags="$flags $1"
  shift
done
shift
# Each source on a core of its own: the compiler is the time this takes.
jobs=$(nproc 2>/dev/null || echo 2)
# shellcheck disable=SC2086
if printf '%s\n' "$@" | xargs -P "$jobs" -I{} sh "$0" --one {} $flags; then
  echo "$# sources compile for Windows"
  exit 0
fi
exit 1
