# Shared by scripts/run, scripts/test and scripts/fuzz: installs what a fresh
# Debian 12 machine lacks, and configures and builds a build folder.
# shellcheck shell=bash

VR_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# ccache keys objects compiled with debug information (-g1) on the build
# folder by default, so a second clone of the tree (CI's, a worktree) would
# never hit what this one compiled. Paths inside the tree are made relative
# by CCACHE_BASEDIR (set by each script to its root); the folder's name in an
# object's debug information is the one thing that may then be another
# clone's.
export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
VR_JOBS="${VR_JOBS:-2}"

VR_PACKAGES=(
  g++ cmake make pkg-config ccache python3
  protobuf-compiler libprotobuf-dev python3-protobuf libssl-dev libsystemd-dev uuid-dev liburing-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang lldb libxml2-dev libpugixml-dev libspdlog-dev
  help2man dpkg-dev mono-devel
)

# vr_ensure_packages [PACKAGES...]: installs those of PACKAGES (by default
# VR_PACKAGES) that are missing.
vr_ensure_packages() {
  local missing=()
  local p
  [ $# -gt 0 ] || set -- "${VR_PACKAGES[@]}"
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$p")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  # Another install on the machine may hold the dpkg lock for a while: wait
  # for it rather than fail.
  $sudo apt-get -o DPkg::Lock::Timeout=900 update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# vr_build DIR [cmake options...]
vr_build() {
  local dir="$1"
  shift
  cmake -S "$VR_ROOT" -B "$VR_ROOT/$dir" "$@" >/dev/null
  cmake --build "$VR_ROOT/$dir" -j "$VR_JOBS"
}
