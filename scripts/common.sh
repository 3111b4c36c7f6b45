# Shared by scripts/run and scripts/test: install what is missing, configure, build.
# shellcheck shell=bash

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${TESSAVO_BUILD_DIR:-$root/build}

# Debian 12 packages the build and the tests need.
packages=(
  build-essential cmake pkg-config
  qtbase5-dev qttools5-dev qttools5-dev-tools libudev-dev libaravis-dev libusb-1.0-0-dev aravis-tools libpq-dev libsystemd-dev
  zlib1g-dev
  libbenchmark-dev
  iproute2 util-linux nftables
  g++-mingw-w64-x86-64-posix python3 clang-format clang-tidy
)
# What a user of the window needs beside it: a Song/Ming face for the example
# content, and Qt's own translations.
run_packages=(fonts-noto-cjk qttranslations5-l10n)
# The font tests also run with one Song face (they skip where it is missing);
# the suite runs scripts/run, checks the bash completion, reads what the CLI
# sends with Wireshark's GVCP dissector, keeps a record in a throwaway
# PostgreSQL server, has node_exporter serve a station's metrics and
# promtool check the sample alerts, rotates a record with logrotate and
# runs beside a CPU load with stress-ng; ccache keeps what was compiled.
test_packages=(ccache fonts-arphic-uming bash-completion tshark postgresql-15 systemd strace
  prometheus prometheus-node-exporter logrotate stress-ng "${run_packages[@]}")
# The benchmarks set tessavo-cli beside arv-tool.
bench_packages=(aravis-tools-cli postgresql-15)
# The fuzz targets need clang and its libFuzzer runtime.
fuzz_packages=(clang libclang-rt-14-dev)

as_root() {
  if [ "$(id -u)" -eq 0 ]; then
    "$@"
  else
    sudo "$@"
  fi
}

install_missing() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  as_root env DEBIAN_FRONTEND=noninteractive apt-get update -q </dev/null
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}" </dev/null
}

# build DIR PRESET [cmake options...]: configures with one of
# CMakePresets.json's presets (default, sanitize, fuzz) and builds.
build() {
  local dir=$1 preset=$2
  shift 2
  cmake --preset "$preset" -S "$root" -B "$dir" "$@"
  cmake --build "$dir" --parallel "$(nproc)"
}

# say_default_salt DIR WHO: one line on stderr when the build in DIR has the
# repository's default salt, whose digests anyone can compute.
say_default_salt() {
  grep -qx 'TESSAVO_DEFAULT_SALT_IN_USE:INTERNAL=ON' "$1/CMakeCache.txt" 2>/dev/null || return 0
  echo "$2: this build carries the repository's default salt, so its digests are ones anyone can compute;" \
    "for your own, set TESSAVO_SALT=<17 lower-case letters> and TESSAVO_SUFFIX=<4 digits> in the environment" >&2
}
