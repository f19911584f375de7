# Shared by scripts/test-windows (the Windows stage of scripts/test):
# installs the cross toolchain, Wine and NSIS, keeps a Wine prefix inside the
# build folder, and cross-builds the two third-party libraries the Windows
# build links statically (protobuf-lite and GoogleTest/GoogleMock).
# shellcheck shell=bash

source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

# The posix-thread flavour of the cross compiler: std::thread and std::mutex
# need it (the win32-thread flavour has neither in GCC 12). dpkg-dev unpacks
# the protobuf source package.
VR_WIN_PACKAGES=(g++-mingw-w64-x86-64-posix wine64 wine nsis locales cmake make ccache protobuf-compiler libprotobuf-dev googletest dpkg-dev)

vr_win_ensure_packages() {
  vr_ensure_packages "${VR_WIN_PACKAGES[@]}"
}

# vr_win_ensure_locale NAME: the C library's locale NAME (for example
# zh_CN.UTF-8) made when the host lacks it, so that Wine started in it takes
# its code page.
vr_win_ensure_locale() {
  local want
  want="$(echo "$1" | tr 'A-Z' 'a-z' | sed 's/utf-8/utf8/')"
  if ! locale -a 2>/dev/null | tr 'A-Z' 'a-z' | grep -qx "$want"; then
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    $sudo localedef -i "${1%%.*}" -f "${1##*.}" "$1"
  fi
}

# --- Wine --------------------------------------------------------------------
# vr_win_wine_start BUILD_DIR: a Wine prefix of our own inside the build folder,
# and a persistent wineserver for it. Without the persistent server Wine ends
# a running service as soon as the last other Wine process exits, and every
# single Wine call pays the server's start. The caller stops it with
# vr_win_wine_stop (scripts/test-windows does so in its EXIT trap).
vr_win_wine_start() {
  export WINEPREFIX="$1/wineprefix"
  export WINEDEBUG=-all
  # No Mono or Gecko: nothing here needs them, and without a display their
  # install prompt would wait for ever.
  export WINEDLLOVERRIDES="mscoree,mshtml="
  mkdir -p "$WINEPREFIX"
  # A server left by an interrupted run (with its services) is ended first:
  # "wineserver -p" fails while one runs, and the run starts from a known
  # state.
  wineserver -k 2>/dev/null || true
  wineserver -w
  wineserver -p
  VR_WINE_STARTED=1
  # wineserver writes the registry files only when it exits, so our own mark
  # tells whether the prefix was completed.
  if [ ! -f "$WINEPREFIX/.vr-ready" ]; then
    wineboot -i >/dev/null 2>&1
    # Wine's service manager gives a starting service process only a short
    # time to reach its dispatcher: the installer's first "sc start" in a new
    # prefix on a loaded machine once failed after 10 s here. Windows' own
    # default is 30 s. The manager reads the value when it starts, hence the
    # restart of the server.
    wine reg add 'HKLM\SYSTEM\CurrentControlSet\Control' /v ServicesPipeTimeout /t REG_DWORD /d 60000 /f >/dev/null 2>&1
    wineserver -k
    wineserver -w
    wineserver -p
    touch "$WINEPREFIX/.vr-ready"
  fi
  # The first Wine program of a server starts Wine's own processes (service
  # manager, device and plug-and-play hosts), which live as long as the
  # server and keep that program's standard output and error open: were it a
  # test, CTest would wait on its output pipe until the test's time-out.
  # They are started here, on /dev/null.
  wine cmd.exe /c exit </dev/null >/dev/null 2>&1
}

vr_win_wine_stop() {
  [ -n "${VR_WINE_STARTED:-}" ] || return 0
  wineserver -k 2>/dev/null || true
  VR_WINE_STARTED=
}

# --- Debian's protobuf sources -------------------------------------------------
# vr_win_derive_src_entries URI SUITE: prints, as one-line entries, a deb-src
# line for every enabled "deb" entry of this machine's apt sources that names
# URI and SUITE, keeping its options (signed-by, ...). Nothing about the host
# is written into the repository: the mirror comes from the machine.
vr_win_derive_src_entries() {
  local want_uri="$1" want_suite="$2" uri suite options components
  vr_apt_deb_entries | while IFS='|' read -r uri suite options components; do
    if [ "$uri" = "$want_uri" ] && [ "$suite" = "$want_suite" ]; then
      echo "deb-src${options:+ [$options]} $uri $suite $components"
    fi
  done
}

# vr_win_debian_source PACKAGE DIR: unpacks into DIR/<source>-<upstream
# version> the source package of the installed PACKAGE, at exactly its
# version, through a private apt configuration in DIR/apt (the machine's own
# lists and settings stay untouched, and no root is needed). Prints the
# source folder.
vr_win_debian_source() {
  local package="$1"
  mkdir -p "$2"
  local dir
  dir=$(cd "$2" && pwd)
  local version src
  version=$(dpkg-query -W -f='${Version}' "$package")
  src=$(dpkg-query -W -f='${source:Package}' "$package")
  local upstream="${version#*:}"
  upstream="${upstream%-*}"
  local tree="$dir/$src-$upstream"
  if [ -f "$tree/.vr-unpacked" ]; then
    echo "$tree"
    return 0
  fi
  # The repository that serves the installed version, as apt-cache sees it:
  # "libprotobuf-dev | VERSION | URI SUITE/COMPONENT ARCH Packages".
  local origin uri suite
  origin=$(apt-cache madison "$package" | awk -F' [|] ' -v v="$version" '$2 == v && $3 ~ / Packages$/ { print $3; exit }')
  if [ -z "$origin" ]; then
    echo "no apt source serves $package $version" >&2
    return 1
  fi
  uri="${origin%% *}"
  uri="${uri%/}"
  suite="${origin#* }"
  suite="${suite%%/*}"
  local apt="$dir/apt"
  mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$apt/sources.list.d"
  vr_win_derive_src_entries "$uri" "$suite" >"$apt/sources.list"
  if [ ! -s "$apt/sources.list" ]; then
    echo "no enabled apt entry for $uri $suite to derive a deb-src entry from" >&2
    return 1
  fi
  local aptopts=(
    -o "Dir::Etc::SourceList=$apt/sources.list" -o "Dir::Etc::SourceParts=$apt/sources.list.d"
    -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache=$apt/cache"
    -o "APT::Sandbox::User=$(id -un)" -o "Debug::NoLocking=1"
  )
  apt-get "${aptopts[@]}" -qq update >&2
  rm -rf "$tree"
  (cd "$dir" && apt-get "${aptopts[@]}" -qq source "$src=$version" >&2)
  [ -d "$tree" ] || { echo "apt-get source gave no $tree" >&2; return 1; }
  touch "$tree/.vr-unpacked"
  echo "$tree"
}

# vr_win_protobuf_source DIR: the source of the installed libprotobuf-dev.
vr_win_protobuf_source() { vr_win_debian_source libprotobuf-dev "$1"; }

# --- cross-built third-party libraries -----------------------------------------
VR_WIN_TOOLCHAIN="$VR_ROOT/cmake/toolchain-mingw-w64.cmake"
VR_WIN_CACHE="${VR_WIN_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/vrdataserver/mingw-w64}"

# The options every cross-built library gets. Their own warnings are not
# ours to mend: -w keeps them out of the log.
VR_WIN_COMMON_OPTIONS=(-DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS=-w -DCMAKE_CXX_FLAGS=-w)

# vr_win_build_key VERSION [cmake options...]: the cache key of a library of
# VERSION built with those options: besides its own sources it depends on the
# cross compiler's package version, the toolchain file and the options (all
# of them are in every object).
vr_win_build_key() {
  local version="$1" gcc hash
  shift
  gcc=$(dpkg-query -W -f='${Version}' g++-mingw-w64-x86-64-posix)
  hash=$({ cat "$VR_WIN_TOOLCHAIN"; printf '%s\n' "${VR_WIN_COMMON_OPTIONS[@]}" "$@"; } | sha256sum | cut -c1-12)
  echo "$version-gcc-$gcc-$hash"
}

# vr_win_cached_build NAME VERSION PREFIX SOURCE_COMMAND [cmake options...]:
# makes PREFIX the install prefix of library NAME at VERSION built with the
# toolchain and the options, unless PREFIX already holds that build. A build
# under the user's cache folder is copied instead of built again (CI keeps
# ~/.cache between runs); a fresh build is stored there too. Only when it
# must build does it run SOURCE_COMMAND with a folder to unpack into, which
# prints the source folder. A build is marked complete only after it is
# installed, so that an interrupted one is never taken.
vr_win_cached_build() {
  local name="$1" version="$2" prefix source_command="$4"
  mkdir -p "$(dirname "$3")"
  prefix="$(cd "$(dirname "$3")" && pwd)/$(basename "$3")"
  shift 4
  local key
  key=$(vr_win_build_key "$version" "$@")
  local mark="$prefix/.vr-build-key"
  if [ -f "$mark" ] && [ "$(cat "$mark")" = "$key" ]; then
    echo "$name: $key (build folder)"
    return 0
  fi
  local cached="$VR_WIN_CACHE/$name-$key"
  rm -rf "$prefix"
  if [ -f "$cached/.vr-build-key" ]; then
    cp -a "$cached" "$prefix"
    echo "$name: $key (from $VR_WIN_CACHE)"
    return 0
  fi
  echo "$name: building $key"
  local source
  source=$("$source_command" "$(dirname "$prefix")/src")
  local work="$prefix.build"
  rm -rf "$work"
  cmake -S "$source" -B "$work" -DCMAKE_TOOLCHAIN_FILE="$VR_WIN_TOOLCHAIN" -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache \
    "${VR_WIN_COMMON_OPTIONS[@]}" "$@" >/dev/null
  nice -n 19 cmake --build "$work" -j "$VR_JOBS" >/dev/null
  cmake --install "$work" >/dev/null
  echo "$key" >"$mark"
  rm -rf "$work"
  # Into the user's cache through a temporary name, so that a concurrent or
  # interrupted copy never leaves a half folder under the final name.
  mkdir -p "$VR_WIN_CACHE"
  local tmp
  tmp=$(mktemp -d "$VR_WIN_CACHE/.tmp.XXXXXX")
  cp -a "$prefix/." "$tmp/"
  rm -rf "$cached"
  mv "$tmp" "$cached" 2>/dev/null || rm -rf "$tmp"
}

# vr_win_protobuf BUILD_DIR: protobuf (lite and full runtime, no protoc) for
# Windows in BUILD_DIR/third-party/protobuf, from Debian's source package of
# the installed libprotobuf-dev, so that the host's protoc and the Windows
# runtime are the same version (the generated code insists on it). The full
# runtime is built too because CMake's FindProtobuf wants it before it
# reports protobuf found.
vr_win_protobuf() {
  vr_win_cached_build protobuf "$(dpkg-query -W -f='${Version}' libprotobuf-dev)" \
    "$1/third-party/protobuf" vr_win_protobuf_source \
    -Dprotobuf_BUILD_TESTS=OFF -Dprotobuf_BUILD_PROTOC_BINARIES=OFF -Dprotobuf_BUILD_LIBPROTOC=OFF \
    -Dprotobuf_BUILD_SHARED_LIBS=OFF -Dprotobuf_WITH_ZLIB=OFF -Dprotobuf_BUILD_EXAMPLES=OFF
}

# vr_win_gtest BUILD_DIR: GoogleTest and GoogleMock for Windows in
# BUILD_DIR/third-party/googletest, from Debian's googletest sources.
vr_win_gtest_source() { echo /usr/src/googletest; }
vr_win_gtest() {
  vr_win_cached_build googletest "$(dpkg-query -W -f='${Version}' googletest)" \
    "$1/third-party/googletest" vr_win_gtest_source \
    -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON -Dgtest_force_shared_crt=OFF
}

# vr_win_httplib BUILD_DIR: cpp-httplib's single header (and its licence) in
# BUILD_DIR/third-party/cpp-httplib/include, for vrctl's web view. Debian's
# libcpp-httplib-dev ships the header split for its shared library; its
# source package holds the single header, at the Linux build's version with
# Debian's patches. The header is pinned by its SHA-256 at that version and
# kept under ~/.cache keyed by it; a Debian update of the package stops the
# build here until the new header is checked and its hash put below.
VR_WIN_HTTPLIB_VERSION="0.11.4+ds-1+deb12u1"
VR_WIN_HTTPLIB_SHA256="2bcaaeb62b3fee7beed69aa51e14f811f4d0bac3a0c1d6f0f095b02655d80a4e"
vr_win_httplib() {
  local prefix="$1/third-party/cpp-httplib"
  local version
  version=$(dpkg-query -W -f='${Version}' libcpp-httplib-dev)
  if [ "$version" != "$VR_WIN_HTTPLIB_VERSION" ]; then
    echo "libcpp-httplib-dev is $version, the pinned header is of $VR_WIN_HTTPLIB_VERSION: check the new one" \
      "and update VR_WIN_HTTPLIB_VERSION and VR_WIN_HTTPLIB_SHA256 in scripts/lib-windows.sh" >&2
    return 1
  fi
  local cached="$VR_WIN_CACHE/cpp-httplib-$version"
  if [ ! -f "$cached/include/httplib.h" ]; then
    local source tmp
    source=$(vr_win_debian_source libcpp-httplib-dev "$1/third-party/src")
    mkdir -p "$VR_WIN_CACHE"
    tmp=$(mktemp -d "$VR_WIN_CACHE/.tmp.XXXXXX")
    mkdir -p "$tmp/include"
    cp "$source/httplib.h" "$tmp/include/"
    cp "$source/LICENSE" "$tmp/LICENSE"
    rm -rf "$cached"
    mv "$tmp" "$cached" 2>/dev/null || rm -rf "$tmp"
  fi
  # Checked on every use, the cached copy included.
  if ! echo "$VR_WIN_HTTPLIB_SHA256  $cached/include/httplib.h" | sha256sum -c --quiet -; then
    echo "$cached/include/httplib.h does not have the pinned SHA-256" >&2
    return 1
  fi
  rm -rf "$prefix"
  mkdir -p "$(dirname "$prefix")"
  cp -a "$cached" "$prefix"
  echo "cpp-httplib: $version (header only)"
}
