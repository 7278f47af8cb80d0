#!/usr/bin/env bash
# Installs the Debian 12 packages needed to build and test. Safe to run again:
# only missing packages are installed.
#   setup.sh          build and test with Qt 5 (the default)
#   setup.sh --run    also what the desktop run needs
#   setup.sh --qt6    also Qt 6, for a build configured with -DBKL52X_QT_MAJOR=6
# The options can be combined.
set -euo pipefail

PKGS=(g++ cmake ninja-build pkg-config qtbase5-dev qtbase5-dev-tools qtbase5-private-dev libqt5svg5-dev libqt5charts5-dev
      fontconfig)
# The Python client's tests: pytest, and pip and venv for the test that
# installs the package from its folder (offline); pytest-xdist for boards
# shared out among workers; pandas and numpy to read the recorder's CSV as
# users do.
PKGS+=(python3 python3-pytest python3-pip python3-venv python3-setuptools python3-pytest-xdist
       python3-pandas python3-numpy)
# ser2net exports the simulated board on 127.0.0.1 for the network port tests;
# labgrid's pytest plugin hands such a port to the Python client's fixture.
PKGS+=(ser2net python3-labgrid)
for arg in "$@"; do
  case "$arg" in
    --run)
      # what the desktop run additionally needs
      PKGS+=(libqt5svg5 libqt5charts5 qt5-gtk-platformtheme qtwayland5) ;;
    --qt6)
      # Qt 6 Widgets and QtTest, QtSvg for the picture renderer and the
      # recorder's SVG export, Qt Charts for the recorder, Gui's private
      # headers for one GUI test; qt6-base-dev brings the GL and Vulkan
      # headers its CMake package looks for.
      # Qt 6's Charts package looks for Qt6OpenGL, which its Debian package
      # does not bring.
      PKGS+=(qt6-base-dev qt6-base-private-dev qt6-svg-dev qt6-charts-dev libqt6opengl6-dev libgl-dev) ;;
    *) echo "usage: $0 [--run] [--qt6]" >&2; exit 2 ;;
  esac
done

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
