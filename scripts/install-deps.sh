#!/usr/bin/env bash
# Installs what Tovik needs on Debian 12, and nothing that is already there.
#
#   scripts/install-deps.sh          what building and running the program needs
#   scripts/install-deps.sh --tests  that, and what the tests need besides (a PostgreSQL
#                                    server for the server tests, Xvfb, the desktop tools
#                                    that check the installed menu entry and file type)
#
# Fast when everything is installed: one question to dpkg.
set -euo pipefail

packages=(
    build-essential cmake ninja-build
    qtbase5-dev libqt5sql5-sqlite libqt5sql5-psql libsqlite3-dev libpq-dev
    # Picture formats beyond Qt's own: the usual plug-ins, and SVG.
    qt5-image-formats-plugins libqt5svg5
)
case "${1:-}" in
    "") ;;
    --tests)
        packages+=(postgresql xvfb iproute2 desktop-file-utils shared-mime-info)
        ;;
    *)
        echo "usage: $0 [--tests]" >&2
        exit 2
        ;;
esac

declare -A installed=()
while read -r name status; do
    [[ "$status" == ii* ]] && installed[${name%%:*}]=1
done < <(dpkg-query -W -f='${Package} ${db:Status-Abbrev}\n' "${packages[@]}" 2>/dev/null || true)

missing=()
for pkg in "${packages[@]}"; do
    [[ -n "${installed[$pkg]:-}" ]] || missing+=("$pkg")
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
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
