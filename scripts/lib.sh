# Shared by the scripts of scripts/: installs what a fresh Debian 12 machine
# lacks, configures and builds a build folder, times a script's stages, and
# reads the machine's apt sources.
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
  help2man dpkg-dev
  libcpp-httplib-dev
  # vrctl view's browser test: headless Chromium, a DevTools client, a font.
  chromium python3-websocket fonts-dejavu-core
  # The C# wrapper's example and test: Mono's compiler and runtime.
  mono-devel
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

# --- stages --------------------------------------------------------------------
# vr_stage NAME...: ends the stage before with the seconds it took and starts
# stage NAME, so that a CI log shows where the time goes.
# vr_stage_total SCRIPT (in the script's EXIT trap): ends the last stage and
# prints the whole run's seconds.
vr_run_started=$SECONDS
vr_stage() {
  if [ -n "${vr_stage_name:-}" ]; then echo "   ($vr_stage_name: $((SECONDS - vr_stage_started)) s)"; fi
  vr_stage_name="$*"
  vr_stage_started=$SECONDS
  echo "== $*"
}
vr_stage_total() {
  vr_stage "$1: $((SECONDS - vr_run_started)) s in all"
}

# --- the machine's apt sources ---------------------------------------------------
# vr_apt_deb_entries: every enabled "deb" entry of this machine's apt sources,
# read as apt reads them (one-line sources.list and sources.list.d/*.list
# with options in brackets and comments; deb822 sources.list.d/*.sources with
# case-insensitive field names, "Enabled: no" and continuation lines), in
# that order. One line per URI and suite: "URI|SUITE|OPTIONS|COMPONENTS",
# the URI without a trailing slash; OPTIONS are a one-line entry's bracketed
# options, or a deb822 stanza's Signed-By when it names a key file (an inline
# key cannot be written on one line; apt then falls back to its trusted
# keys). VR_APT_ETC stands for /etc/apt.
vr_apt_deb_entries() {
  local etc="${VR_APT_ETC:-/etc/apt}" f
  local files=()
  for f in "$etc/sources.list" "$etc"/sources.list.d/*.list "$etc"/sources.list.d/*.sources; do
    [ -f "$f" ] && [ -r "$f" ] && files+=("$f")
  done
  [ ${#files[@]} -gt 0 ] || return 0
  awk '
    function entry(uri, suite, options, components) {
      sub(/\/$/, "", uri)
      print uri "|" suite "|" options "|" components
    }
    # The deb822 stanza read so far, one entry per URI and suite.
    function flush(   n, m, i, j, uris, suites, options) {
      if (types ~ /(^|[ \t])deb([ \t]|$)/ && tolower(enabled) != "no") {
        options = signedby ~ /^\// ? "signed-by=" signedby : ""
        n = split(uriList, uris, /[ \t]+/)
        m = split(suiteList, suites, /[ \t]+/)
        for (i = 1; i <= n; i++)
          for (j = 1; j <= m; j++)
            if (uris[i] != "" && suites[j] != "") entry(uris[i], suites[j], options, components)
      }
      types = uriList = suiteList = components = signedby = enabled = ""
    }
    FNR == 1 { flush(); deb822 = FILENAME ~ /\.sources$/ }
    !deb822 {
      sub(/#.*/, "")
      if ($1 != "deb") next
      options = ""
      if ($2 ~ /^\[/) {
        lb = index($0, "["); rb = index($0, "]")
        options = substr($0, lb + 1, rb - lb - 1)
        gsub(/^[ \t]+|[ \t]+$/, "", options)
        $0 = "deb " substr($0, rb + 1)
      }
      rest = $4
      for (i = 5; i <= NF; i++) rest = rest " " $i
      entry($2, $3, options, rest)
      next
    }
    /^[ \t]*#/ { next }
    /^[ \t]*$/ { flush(); next }
    # A continuation line (an inline key of Signed-By, say) adds nothing
    # this needs.
    /^[ \t]/ { next }
    {
      key = tolower($0); sub(/:.*/, "", key)
      val = $0; sub(/^[^:]*:[ \t]*/, "", val); sub(/[ \t]+$/, "", val)
      if (key == "types") types = val
      else if (key == "uris") uriList = val
      else if (key == "suites") suiteList = val
      else if (key == "components") components = val
      else if (key == "signed-by") signedby = val
      else if (key == "enabled") enabled = val
    }
    END { flush() }' "${files[@]}"
}
