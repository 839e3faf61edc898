#!/usr/bin/env bash
# Installs what Strovant needs to build, test and run on Debian 12, and nothing that is already there.
# Runs as root, or through sudo for an ordinary user. Safe to run again.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libfmt-dev nlohmann-json3-dev libsqlite3-dev libcurl4-openssl-dev libcpp-httplib-dev
  libsodium-dev
)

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

# The web UI's packages, once the UI exists.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
if [[ -f "$root/ui/package-lock.json" && ! -d "$root/ui/node_modules" ]]; then
  (cd "$root/ui" && npm ci --no-audit --no-fund)
fi
