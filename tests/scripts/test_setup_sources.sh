#!/usr/bin/env bash
# The set-up's edit of the apt sources, on scratch copies: non-free is added
# exactly where a Debian "main" line lacks it ("non-free-firmware" does not
# count), comments and other repositories stay as they were, and a second run
# leaves the files untouched.
set -euo pipefail
source "$(dirname "$0")/../../scripts/setup.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# check NAME RELATIVE-PATH INPUT EXPECTED
check() {
  local name=$1 path=$2 input=$3 expected=$4
  local apt="$work/$name"
  mkdir -p "$(dirname "$apt/$path")"
  printf '%s\n' "$input" >"$apt/$path"
  enable_nonfree "$apt"
  if ! diff -u <(printf '%s\n' "$expected") "$apt/$path"; then
    echo "FAIL: $name: unexpected edit" >&2
    failures=$((failures + 1))
    return
  fi
  touch -d '2001-01-01 00:00:00' "$apt/$path"
  local before
  before=$(stat -c %Y "$apt/$path")
  enable_nonfree "$apt"
  if [ "$(stat -c %Y "$apt/$path")" != "$before" ]; then
    echo "FAIL: $name: the second run wrote the file again" >&2
    failures=$((failures + 1))
  fi
}

check deb822-firmware-only sources.list.d/debian.sources \
'Types: deb
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main non-free-firmware
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg' \
'Types: deb
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main non-free non-free-firmware
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main non-free
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg'

check deb822-present sources.list.d/debian.sources \
'Types: deb
URIs: http://deb.debian.org/debian
Suites: bookworm
Components:main contrib non-free non-free-firmware' \
'Types: deb
URIs: http://deb.debian.org/debian
Suites: bookworm
Components:main contrib non-free non-free-firmware'

check one-line sources.list \
'# deb cdrom:[Debian GNU/Linux 12 _Bookworm_]/ bookworm main non-free-firmware
deb http://deb.debian.org/debian/ bookworm main non-free-firmware # the mirror
deb-src http://deb.debian.org/debian/ bookworm main non-free-firmware
deb [arch=amd64 signed-by=/usr/share/keyrings/k.gpg] http://security.debian.org/debian-security bookworm-security main contrib non-free
deb http://deb.debian.org/debian/ bookworm-updates main
deb http://example.org/repo stable contrib' \
'# deb cdrom:[Debian GNU/Linux 12 _Bookworm_]/ bookworm main non-free-firmware
deb http://deb.debian.org/debian/ bookworm main non-free non-free-firmware # the mirror
deb-src http://deb.debian.org/debian/ bookworm main non-free-firmware
deb [arch=amd64 signed-by=/usr/share/keyrings/k.gpg] http://security.debian.org/debian-security bookworm-security main contrib non-free
deb http://deb.debian.org/debian/ bookworm-updates main non-free
deb http://example.org/repo stable contrib'

# Both forms present: each is completed.
mkdir -p "$work/both/sources.list.d"
printf 'Components: main\n' >"$work/both/sources.list.d/debian.sources"
printf 'deb http://deb.debian.org/debian bookworm main\n' >"$work/both/sources.list"
enable_nonfree "$work/both"
grep -qx 'Components: main non-free' "$work/both/sources.list.d/debian.sources" || { echo "FAIL: both: deb822" >&2; failures=$((failures + 1)); }
grep -qx 'deb http://deb.debian.org/debian bookworm main non-free' "$work/both/sources.list" || { echo "FAIL: both: one-line" >&2; failures=$((failures + 1)); }

# No sources at all: nothing to do, no error.
mkdir -p "$work/none"
enable_nonfree "$work/none"

[ "$failures" -eq 0 ] && echo "PASS" || exit 1
