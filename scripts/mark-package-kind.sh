#!/usr/bin/env bash
# Marks a built executable with the kind of package it is shipped in, which decides whether the program
# may update itself: "linux-bundle" (the self-contained bundle, which replaces its own executable with
# signed updates), "deb" (updated by the system's package manager) or "none" (a development build).
#
#   scripts/mark-package-kind.sh build/release/src/strovant linux-bundle
#
# The executable holds one 64-byte marker: a fixed tag, then the kind, NUL-padded. This rewrites the kind
# in place and refuses a file without exactly one marker.
set -euo pipefail

if [[ $# -ne 2 ]]; then
  echo "usage: $0 <executable> <none|linux-bundle|deb>" >&2
  exit 2
fi
exe=$1
kind=$2
case $kind in
  none | linux-bundle | deb) ;;
  *)
    echo "unknown package kind: $kind" >&2
    exit 2
    ;;
esac

tag="strovant-package-"
tag+="kind="
offsets=$(LC_ALL=C grep -obUaF -- "$tag" "$exe" | cut -d: -f1 || true)
count=$(grep -c . <<<"$offsets" || true)
if [[ $count -ne 1 ]]; then
  echo "$exe: expected one package-kind marker, found $count" >&2
  exit 1
fi
field=$((64 - ${#tag}))
{
  printf '%s' "$kind"
  head -c $((field - ${#kind})) /dev/zero
} | dd of="$exe" bs=1 seek=$((offsets + ${#tag})) conv=notrunc status=none
