#!/usr/bin/env bash
# Installs what building, testing and the demo need, from Debian's packages by name.
# Only what is missing is installed, so a prepared machine needs no network.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  libgtest-dev libgmock-dev
  libsqlite3-0 sqlite3
  python3
  python3-aiosmtpd
  python3-scapy tshark
  chromium-headless-shell apache2-utils openssl
  libssl-dev
  zlib1g-dev pxlib1 pxlib-dev
)
# The browser tests drive chromium's headless shell through npm's
# playwright-core; Node.js may come with its own npm from elsewhere, so
# Debian's are added only without one.
command -v npm >/dev/null || packages+=(nodejs npm)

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

# The pinned playwright-core of the browser tests, installed again only when
# its lock file changed since the last install.
browser=tests/web/browser
if ! cmp -s "$browser/package-lock.json" "$browser/node_modules/.installed-lock.json" 2>/dev/null; then
  echo "Installing the browser tests' npm packages"
  (cd "$browser" && npm ci --no-audit --no-fund)
  cp "$browser/package-lock.json" "$browser/node_modules/.installed-lock.json"
fi
