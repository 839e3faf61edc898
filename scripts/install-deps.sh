#!/usr/bin/env bash
# Installs what Strovant needs to build, test and run on Debian 12, and nothing that is already there.
# Runs as root, or through sudo for an ordinary user. Safe to run again.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libfmt-dev nlohmann-json3-dev libsqlite3-dev libcurl4-openssl-dev libcpp-httplib-dev
  # The loopback bridge's HTTP server (the loopback test fakes and test clients use cpp-httplib).
  libmicrohttpd-dev
  # Ed25519 package signatures (the updater) and the app-specific device id (the gateway).
  libsodium-dev
  # The desktop shell: GTK 3 and WebKitGTK for the window, the ayatana app indicator for the tray,
  # libnotify for desktop notifications, Brotli for the embedded page; Xvfb to see the window without a
  # display.
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev libnotify-dev libbrotli-dev xvfb xauth
  # A window manager under Xvfb, so the window tests can see a window minimised and brought forward.
  openbox
  # The web UI's browser tests: Debian's Chromium, CJK fonts so Chinese text renders, and the colour emoji
  # font for the few symbols the page draws as emoji ("✨").
  chromium fonts-noto-cjk fonts-noto-color-emoji
)

# The web UI builds with Node.js; Debian 12's own is enough. A node that is already there is kept.
if ! command -v node >/dev/null; then
  packages+=(nodejs npm)
fi

# `make fuzz` alone needs clang 19 with its libFuzzer runtime.
if [[ "${1:-}" == "--fuzz" ]]; then
  packages+=(clang-19 libclang-rt-19-dev)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "Strovant: installing ${missing[*]}" >&2
  if [[ $(id -u) -eq 0 ]]; then
    sudo=()
  elif command -v sudo >/dev/null; then
    sudo=(sudo)
  else
    echo "Strovant: need root or sudo to install ${missing[*]}" >&2
    exit 1
  fi
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The web UI's packages from its lockfile, again whenever the lockfile changed since the last install
# (the stamp inside node_modules holds the lockfile's checksum).
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
lock="$root/ui/package-lock.json"
stamp="$root/ui/node_modules/.strovant-lock.sha256"
if [[ -f "$lock" ]]; then
  sum=$(sha256sum "$lock" | cut -d' ' -f1)
  if [[ ! -f "$stamp" || "$(cat "$stamp")" != "$sum" ]]; then
    (cd "$root/ui" && npm ci --no-audit --no-fund)
    echo "$sum" >"$stamp"
  fi
fi
