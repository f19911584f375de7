#!/usr/bin/env bash
# AptSourcesTest.sh SCRIPTS_DIR: vr_apt_deb_entries of scripts/lib.sh over
# apt source folders of its own making (VR_APT_ETC), in both formats: what
# it must list, and what it must leave out. Exits non-zero on any mismatch.
set -euo pipefail
source "$1/lib.sh"

fails=0
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# expect NAME EXPECTED: the entries of $work/NAME (an /etc/apt of its own).
expect() {
  local got
  got="$(VR_APT_ETC="$work/$1" vr_apt_deb_entries)"
  if [ "$got" != "$2" ]; then
    echo "FAIL $1"
    echo "  expected: $(printf '%s' "$2" | sed 's/^/    /')"
    echo "  got:      $(printf '%s' "$got" | sed 's/^/    /')"
    fails=$((fails + 1))
  else
    echo "ok   $1"
  fi
}

# One-line entries: options in brackets (with spaces inside or not), a
# trailing slash, comments, deb-src lines; sources.list before *.list.
mkdir -p "$work/one-line/sources.list.d"
cat >"$work/one-line/sources.list" <<'LIST'
# a comment line
deb [arch=amd64 signed-by=/usr/share/keyrings/a.gpg] http://a.example/debian/ bookworm main contrib # a note
#deb http://commented.example/debian bookworm main
deb-src http://a.example/debian bookworm main
deb http://b.example/debian bookworm-updates main
LIST
cat >"$work/one-line/sources.list.d/c.list" <<'LIST'
deb [ signed-by=/k.gpg ] http://c.example/debian bookworm main
LIST
expect one-line "http://a.example/debian|bookworm|arch=amd64 signed-by=/usr/share/keyrings/a.gpg|main contrib
http://b.example/debian|bookworm-updates||main
http://c.example/debian|bookworm|signed-by=/k.gpg|main"

# deb822 stanzas: several URIs and suites, field names in any case, a
# disabled stanza, an inline key (continuation lines), a deb-src stanza.
mkdir -p "$work/deb822/sources.list.d"
cat >"$work/deb822/sources.list.d/debian.sources" <<'SOURCES'
Types: deb deb-src
URIs: http://s1.example/debian/ http://s2.example/debian
Suites: bookworm bookworm-updates
Components: main non-free-firmware
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

# switched off
Types: deb
URIs: http://off.example/debian
Suites: bookworm
Components: main
enabled: no

types: deb
uris: http://inline.example/debian
suites: bookworm
components: main
signed-by:
 -----BEGIN PGP PUBLIC KEY BLOCK-----
 .
 -----END PGP PUBLIC KEY BLOCK-----

Types: deb-src
URIs: http://src.example/debian
Suites: bookworm
Components: main
SOURCES
expect deb822 "http://s1.example/debian|bookworm|signed-by=/usr/share/keyrings/debian-archive-keyring.gpg|main non-free-firmware
http://s1.example/debian|bookworm-updates|signed-by=/usr/share/keyrings/debian-archive-keyring.gpg|main non-free-firmware
http://s2.example/debian|bookworm|signed-by=/usr/share/keyrings/debian-archive-keyring.gpg|main non-free-firmware
http://s2.example/debian|bookworm-updates|signed-by=/usr/share/keyrings/debian-archive-keyring.gpg|main non-free-firmware
http://inline.example/debian|bookworm||main"

# A stanza that ends with the file, then the next file's first stanza.
mkdir -p "$work/two-files/sources.list.d"
printf 'Types: deb\nURIs: http://x.example/debian\nSuites: bookworm\nComponents: main' \
  >"$work/two-files/sources.list.d/a.sources"
printf 'Types: deb\nURIs: http://y.example/debian\nSuites: trixie\nComponents: main\n' \
  >"$work/two-files/sources.list.d/b.sources"
expect two-files "http://x.example/debian|bookworm||main
http://y.example/debian|trixie||main"

# No sources at all: nothing, and no failure.
mkdir -p "$work/none"
expect none ""

if [ $fails -ne 0 ]; then
  echo "$fails case(s) failed"
  exit 1
fi
