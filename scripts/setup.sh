#!/usr/bin/env bash
# Installs what building, running and testing Calvora needs on Debian 12.
# Idempotent and quiet: packages already present are not fetched again.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export DEBIAN_FRONTEND=noninteractive

sudo_() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

# libunrar-dev, unrar and rar live in Debian's non-free component.
enable_non_free() {
  local entry=/etc/apt/sources.list.d/calvora-non-free.sources
  [ -f "$entry" ] && return 0
  local uri
  uri=$(awk '/^URIs:/ {print $2; exit}' /etc/apt/sources.list.d/debian.sources 2>/dev/null || true)
  [ -n "$uri" ] || uri=http://deb.debian.org/debian
  sudo_ tee "$entry" >/dev/null <<SRC
Types: deb
URIs: $uri
Suites: bookworm bookworm-updates
Components: non-free
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
  sudo_ rm -f /var/lib/calvora-apt-updated
}

packages=()
while read -r line; do
  line="${line%%#*}"; for p in $line; do packages+=("$p"); done
done < "$here/scripts/packages.txt"

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  enable_non_free
  echo "setup: installing ${missing[*]}"
  sudo_ apt-get update -qq >/dev/null
  sudo_ apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The front end's tools need Node.js 20 or later (Debian 12's own is 18).
node_major=$(node -p 'process.versions.node.split(".")[0]' 2>/dev/null || echo 0)
if [ "$node_major" -lt 20 ]; then
  echo "setup: Node.js 20 or later is needed for the front end (found: ${node_major/#0/none})" >&2
  exit 1
fi

# Front-end packages, pinned by package-lock.json and patched by ui/patches:
# a change to either installs them afresh.
if [ -f "$here/ui/package-lock.json" ]; then
  stamp="$here/ui/node_modules/.calvora-lock"
  wanted=$(cat "$here/ui/package-lock.json" "$here"/ui/patches/*.patch 2>/dev/null | sha256sum)
  if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$wanted" ]; then
    echo "setup: npm ci"
    (cd "$here/ui" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
    echo "$wanted" > "$stamp"
  fi
fi

# Files and calvora: links from the desktop reach the program built here.
bash "$here/scripts/desktop-entry.sh" "$here/build/src/app/calvora"
