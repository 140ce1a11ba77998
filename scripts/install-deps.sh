#!/usr/bin/env bash
# Installs what building, testing and the demo need, from Debian's packages by name.
#   scripts/install-deps.sh        everything: the build, the demo and the tests (./test.sh)
#   scripts/install-deps.sh demo   only the build and the demo (./demo.sh)
# Only what is missing is installed, so a prepared machine needs no network.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=${1:-tests}
case "$mode" in
  demo | tests) ;;
  *)
    echo "usage: $0 [demo]" >&2
    exit 2
    ;;
esac

# The release build and the demo: the compiler and build tools, SQLite and its
# shell (the demo makes its data base with it), OpenSSL (the simulated A1800
# and the demo's password hash), zlib and pxlib (the Paradox maket), tzdata
# (the meters' zones by name, summer time and all), and Python for the
# one-line client the demo prints.
packages=(
  cmake ninja-build g++ pkg-config
  libsqlite3-0 sqlite3
  openssl libssl-dev
  zlib1g-dev pxlib1 pxlib-dev
  tzdata
  python3
)
if [ "$mode" = tests ]; then
  # The tests: GoogleTest, SQLite's header for their helpers, the SMTP and
  # IEC 104 peers, the protocol decoder, Debian's chromium headless shell for
  # the pages, apache2-utils for password files, rsync pushing a
  # configuration file while it is read, curl reading a page at a limited
  # rate.
  packages+=(
    libgtest-dev libgmock-dev libsqlite3-dev
    python3-aiosmtpd
    python3-scapy tshark
    chromium-headless-shell apache2-utils
    rsync curl
  )
  # The browser tests drive chromium's headless shell through npm's
  # playwright-core; Node.js may come with its own npm from elsewhere, so
  # Debian's are added only without one.
  command -v npm >/dev/null || packages+=(nodejs npm)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

[ "$mode" = tests ] || exit 0

# The pinned playwright-core of the browser tests, installed again only when
# its lock file changed since the last install.
browser=tests/web/browser
if ! cmp -s "$browser/package-lock.json" "$browser/node_modules/.installed-lock.json" 2>/dev/null; then
  echo "Installing the browser tests' npm packages"
  (cd "$browser" && npm ci --no-audit --no-fund)
  cp "$browser/package-lock.json" "$browser/node_modules/.installed-lock.json"
fi
