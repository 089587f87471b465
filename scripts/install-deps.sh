#!/usr/bin/env bash
# Installs what building, running and testing Tovik needs on Debian 12, and nothing
# that is already there. Fast when everything is installed: it only asks dpkg.
set -euo pipefail

packages=(
    build-essential cmake ninja-build
    qtbase5-dev libqt5sql5-sqlite libqt5sql5-psql qt5-image-formats-plugins libsqlite3-dev
    postgresql xvfb iproute2
)

missing=()
for pkg in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
    [[ "$status" == "install ok installed" ]] || missing+=("$pkg")
done

if [[ ${#missing[@]} -eq 0 ]]; then
    exit 0
fi

echo "install-deps: installing ${missing[*]}" >&2
if [[ $(id -u) -eq 0 ]]; then
    as_root=()
elif command -v sudo >/dev/null 2>&1; then
    as_root=(sudo)
else
    echo "install-deps: missing packages (${missing[*]}) and no sudo to install them; run this script as root" >&2
    exit 1
fi
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
