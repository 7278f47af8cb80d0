#!/usr/bin/env bash
# Installs the Debian 12 packages needed to build and test. Safe to run again:
# only missing packages are installed.
set -euo pipefail

PKGS=(g++ cmake ninja-build pkg-config qtbase5-dev qtbase5-dev-tools qtbase5-private-dev libqt5svg5-dev fontconfig)
if [ "${1:-}" = "--run" ]; then
  # what the desktop run additionally needs
  PKGS+=(libqt5svg5 qt5-gtk-platformtheme qtwayland5)
fi

missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null 2>&1; then
      echo "These packages are missing: ${missing[*]}" >&2
      echo "Install them as root, e.g.: su -c \"apt-get install -y ${missing[*]}\"" >&2
      exit 1
    fi
    SUDO="sudo"
  fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
