#!/usr/bin/env bash
# Installs what building and testing need, from Debian's packages and the
# pinned npm packages. Idempotent, and quick when everything is there.
set -euo pipefail
cd "$(dirname "$0")/.."

build_packages=(
  cmake g++ pkg-config
  libwebkit2gtk-4.1-dev libgtk-3-dev libsoup-3.0-dev libx11-dev
  nlohmann-json3-dev libssl-dev libcurl4-openssl-dev libbrotli-dev libre2-dev libjemalloc-dev libgtest-dev
  xvfb xauth
)
test_packages=(webkit2gtk-driver chromium fonts-liberation2 fonts-noto-core iso-codes libxml2-utils poppler-utils clang-14
               libclang-rt-14-dev cups-daemon cups-client xdotool dbus)

packages=("${build_packages[@]}")
if [ "${1:-}" = "--tests" ]; then packages+=("${test_packages[@]}"); fi
command -v node >/dev/null || packages+=(nodejs npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# npm ci only when the lock file changed since the last install, or when a
# package it names is no longer whole on disk.
stamp=node_modules/.ondrix-lock.sha256
packages_whole() {
  node -e '
    const fs = require("fs");
    const lock = JSON.parse(fs.readFileSync("package-lock.json", "utf8"));
    const whole = Object.keys(lock.packages).filter(Boolean).every((p) => fs.existsSync(p + "/package.json"));
    process.exit(whole ? 0 : 1);'
}
if ! sha256sum --status -c "$stamp" 2>/dev/null || ! packages_whole; then
  npm ci --no-audit --no-fund --loglevel=error
  sha256sum package-lock.json > "$stamp"
fi
