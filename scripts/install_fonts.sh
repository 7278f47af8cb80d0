#!/usr/bin/env bash
# Installs the two Barlow faces the style sheets ask for by name
# ('Barlow ExtraBold', 'Barlow Black') where fontconfig finds them.
#   install_fonts.sh              for this user (~/.local/share/fonts)
#   install_fonts.sh --system     for everyone (/usr/local/share/fonts/bkl52x)
#   install_fonts.sh --fetch DIR  only put the two TTF files and their licence
#                                 (OFL.txt) into DIR, for the build to install
#                                 and package; needs npm, not fontconfig
#   --no-apt                      never install npm or fontconfig with apt-get
# The program itself loads no font file; without these faces Qt substitutes
# another family, so every failure here is a notice, never an error.
set -uo pipefail

PKG="@expo-google-fonts/barlow"
# Pinned: a build fetches the same bytes tomorrow. The digest is the
# registry's "integrity" of that version (npm view PKG@VERSION dist.integrity);
# a tarball that does not match it is never unpacked.
VERSION="0.4.1"
INTEGRITY="sha512-ARAwBvQFGxOt2dfoQRVDRZghaStrXTIyI7oBD6/J4z2Iyr+0ME2HJq13RFhTuagCFrT4iapzuKHwOR3iLrNJrA=="
FAMILIES=("Barlow ExtraBold" "Barlow Black")

notice() { echo "install_fonts: $*" >&2; }

usage() { echo "usage: $0 [--system | --fetch DIR] [--no-apt]" >&2; exit 2; }
system=0
fetch=""
use_apt=1
while [ $# -gt 0 ]; do
  case "$1" in
    --system) system=1 ;;
    --fetch) [ $# -ge 2 ] && [ -n "$2" ] || usage; fetch="$2"; shift ;;
    --no-apt) use_apt=0 ;;
    *) usage ;;
  esac
  shift
done
if [ -n "$fetch" ]; then
  dest="$fetch"
elif [ "$system" = 1 ]; then
  dest=/usr/local/share/fonts/bkl52x
else
  dest="${XDG_DATA_HOME:-$HOME/.local/share}/fonts"
fi

have_all() {
  command -v fc-list >/dev/null 2>&1 || return 1
  local f
  for f in "${FAMILIES[@]}"; do
    fc-list : family | tr ',' '\n' | grep -qx "$f" || return 1
  done
}

if [ -n "$fetch" ]; then
  if [ -f "$dest/Barlow_800ExtraBold.ttf" ] && [ -f "$dest/Barlow_900Black.ttf" ] && [ -f "$dest/OFL.txt" ]; then
    exit 0
  fi
elif have_all && [ -f "$dest/Barlow_800ExtraBold.ttf" ] && [ -f "$dest/Barlow_900Black.ttf" ]; then
  echo "install_fonts: Barlow ExtraBold and Barlow Black already installed in $dest"
  exit 0
fi

if { [ -z "$fetch" ] && ! command -v fc-cache >/dev/null 2>&1; } || ! command -v npm >/dev/null 2>&1; then
  missing=()
  [ -n "$fetch" ] || command -v fc-cache >/dev/null 2>&1 || missing+=(fontconfig)
  command -v npm >/dev/null 2>&1 || missing+=(npm)
  if [ "$use_apt" = 0 ]; then
    notice "${missing[*]} missing; the fonts are not installed, Qt will substitute them."
    exit 0
  fi
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1; then SUDO="sudo"; else SUDO="false"; fi
  fi
  if ! { DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" \
         || { $SUDO apt-get update -qq && DEBIAN_FRONTEND=noninteractive \
              $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"; }; } >/dev/null 2>&1; then
    notice "could not install ${missing[*]}; the fonts are not installed, Qt will substitute them."
    exit 0
  fi
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

if ! (cd "$tmp" && npm pack --silent "$PKG@$VERSION" >/dev/null 2>"$tmp/npm.log"); then
  notice "could not fetch $PKG@$VERSION ($(tail -n1 "$tmp/npm.log")); the fonts are not installed, Qt will substitute them."
  exit 0
fi
tarball=$(ls "$tmp"/*.tgz 2>/dev/null | head -n1)
# The integrity value is base64 of the SHA-512 digest; compared in hexadecimal.
want=$(printf '%s' "${INTEGRITY#sha512-}" | base64 -d 2>/dev/null | od -An -v -tx1 | tr -d ' \n')
got=""
[ -z "$tarball" ] || got=$(sha512sum "$tarball" 2>/dev/null | cut -d' ' -f1)
if [ -z "$want" ] || [ "$got" != "$want" ]; then
  notice "the package $PKG@$VERSION does not match its pinned digest; the fonts are not installed."
  exit 0
fi
if ! tar -xzf "$tarball" -C "$tmp" \
     package/800ExtraBold/Barlow_800ExtraBold.ttf package/900Black/Barlow_900Black.ttf \
     package/LICENSE_FONT 2>/dev/null; then
  notice "the package $PKG does not hold the expected TTF files; the fonts are not installed."
  exit 0
fi

if [ -n "$fetch" ]; then
  # The licence first: a folder with the fonts always has it beside them.
  if ! mkdir -p "$dest" || ! install -m 0644 "$tmp/package/LICENSE_FONT" "$dest/OFL.txt" \
       || ! install -m 0644 "$tmp/package/800ExtraBold/Barlow_800ExtraBold.ttf" \
            "$tmp/package/900Black/Barlow_900Black.ttf" "$dest/"; then
    notice "cannot write to $dest; the fonts are not fetched."
    exit 0
  fi
  echo "install_fonts: fetched Barlow ExtraBold and Barlow Black with their licence into $dest"
  exit 0
fi

if ! mkdir -p "$dest" || ! install -m 0644 "$tmp/package/800ExtraBold/Barlow_800ExtraBold.ttf" \
       "$tmp/package/900Black/Barlow_900Black.ttf" "$dest/"; then
  notice "cannot write to $dest; the fonts are not installed."
  exit 0
fi
fc-cache -f "$dest" >/dev/null 2>&1 || true

if have_all; then
  echo "install_fonts: installed Barlow ExtraBold and Barlow Black in $dest"
else
  notice "fonts copied to $dest, but fontconfig does not list them; Qt will substitute them."
fi
exit 0
