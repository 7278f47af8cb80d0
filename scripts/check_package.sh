#!/usr/bin/env bash
# Builds the Debian package and checks it: the files it must hold, its
# control fields (version, Depends), the packaged program's --version, and
# lintian (any error fails; warnings are listed).
#   check_package.sh            build folder ${BKL52X_BUILD_DIR:-build}
#   check_package.sh --install  also install it with apt, run the installed
#                               program's --version and remove it again
# Needs root or sudo for the packages it installs when they are missing
# (dpkg-dev, lintian, npm for the fonts).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${BKL52X_BUILD_DIR:-$root/build}"
try_install=0
for arg in "$@"; do
  case "$arg" in
    --install) try_install=1 ;;
    *) echo "usage: $0 [--install]" >&2; exit 2 ;;
  esac
done

fail() { echo "check_package: FAIL: $*" >&2; exit 1; }

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
qt_args=()
if grep -q '^BKL52X_QT_MAJOR:[A-Z]*=6$' "$build/CMakeCache.txt" 2>/dev/null; then
  qt_args=(--qt6)
fi
bash "$root/scripts/setup.sh" "${qt_args[@]}"
missing=()
for p in dpkg-dev lintian; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# npm may come with another build of Node.js than Debian's.
command -v npm >/dev/null 2>&1 || missing+=(npm)
if [ ${#missing[@]} -gt 0 ]; then
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

cmake -S "$root" -B "$build" -G Ninja -DBKL52X_INSTALL_FONTS=ON >/dev/null
# Fonts a build folder failed to fetch before (offline) are tried again.
[ -f "$build/fonts/Barlow_800ExtraBold.ttf" ] || rm -rf "$build/fonts"
cmake --build "$build"

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || fail "no project version in $build/CMakeCache.txt"
arch=$(dpkg --print-architecture)
deb="$build/bkl52x_${version}_${arch}.deb"
rm -f "$build"/bkl52x_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
[ -f "$deb" ] || fail "cpack wrote no $(basename "$deb")"
echo "check_package: built $(basename "$deb")"

contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
echo "$contents" | sed 's/^/  /'
expect=(
  ./usr/bin/bkl52x
  ./usr/bin/bkl52x-board-sim
  ./usr/bin/bkl52x-launch
  ./usr/share/applications/bkl52x.desktop
  ./usr/share/icons/hicolor/256x256/apps/bkl52x.png
  ./usr/share/icons/hicolor/scalable/apps/bkl52x.svg
  ./usr/lib/udev/rules.d/70-bkl52x.rules
  ./usr/share/fonts/truetype/bkl52x/Barlow_800ExtraBold.ttf
  ./usr/share/fonts/truetype/bkl52x/Barlow_900Black.ttf
  ./usr/share/doc/bkl52x/Barlow-OFL.txt
  ./usr/share/doc/bkl52x/copyright
  ./usr/share/doc/bkl52x/changelog.gz
  ./usr/share/doc/bkl52x/examples/ser2net.yaml
  ./usr/share/man/man1/bkl52x.1.gz
)
# The target list is read whole: grep -q ending the pipe early would fail it.
targets=$(cmake --build "$build" --target help)
if grep -q '^bkl52x-cli:' <<<"$targets"; then
  expect+=(./usr/bin/bkl52x-cli)
fi
# The Python client for the system's python3, with the dist-info that names
# its pytest plugin.
python_dir=./usr/lib/python3/dist-packages
for module in "$root"/python/bkl52x/*.py; do
  expect+=("$python_dir/bkl52x/$(basename "$module")")
done
for meta in METADATA entry_points.txt; do
  expect+=("$python_dir/bkl52x-$version.dist-info/$meta")
done
# Every picture the build rendered, and nothing is a stale extra.
while IFS= read -r picture; do
  expect+=("./usr/share/bkl52x/GUI_Images/$picture")
done < <(cd "$build/GUI_Images" && find . -type f -name '*.png' | sed 's|^\./||' | sort)
for f in "${expect[@]}"; do
  grep -qxF "$f" <<<"$contents" || fail "$f is not in the package"
done
pictures_packaged=$(echo "$contents" | grep -c '^\./usr/share/bkl52x/GUI_Images/.*\.png$' || true)
pictures_built=$(cd "$build/GUI_Images" && find . -type f -name '*.png' | wc -l)
[ "$pictures_packaged" -eq "$pictures_built" ] || fail "$pictures_packaged pictures packaged, $pictures_built built"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = bkl52x ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', the project's is $version"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture is '$(field Architecture)'"
[ "$(field Suggests)" = ser2net ] || fail "Suggests is '$(field Suggests)', not ser2net"
depends=$(field Depends)
echo "check_package: Depends: $depends"
# The Qt the build folder was configured with, and no other.
qt_major=$(sed -n 's/^BKL52X_QT_MAJOR:[A-Z]*=//p' "$build/CMakeCache.txt")
case "${qt_major:-5}" in
  5) qt_libs=(libqt5core5a libqt5gui5 libqt5widgets5 libqt5charts5 libqt5svg5); other_qt=libqt6 ;;
  6) qt_libs=(libqt6core6 libqt6gui6 libqt6widgets6 libqt6charts6 libqt6svg6); other_qt=libqt5 ;;
  *) fail "BKL52X_QT_MAJOR is '$qt_major' in $build/CMakeCache.txt" ;;
esac
for lib in "${qt_libs[@]}" libstdc++6 python3; do
  echo "$depends" | grep -qw "$lib" || fail "Depends lacks $lib"
done
echo "$depends" | grep -q "$other_qt" && fail "a Qt ${qt_major:-5} build depends on $other_qt: $depends"
if echo "$depends" | grep -Eq '(^|[ ,|])(cmake|ninja-build|g\+\+|gcc|npm|pkg-config|[a-z0-9.+-]+-dev)([ ,(]|$)'; then
  fail "Depends names a build tool: $depends"
fi

unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb -x "$deb" "$unpacked"
grep -qx 'Exec="/usr/bin/bkl52x-launch"' "$unpacked/usr/share/applications/bkl52x.desktop" \
  || fail "the menu entry does not run /usr/bin/bkl52x-launch"
rule="$unpacked/usr/lib/udev/rules.d/70-bkl52x.rules"
for part in 'ATTRS{idVendor}=="0d28"' 'ATTRS{idProduct}=="0204"' 'GROUP="dialout"' 'MODE="0660"' \
            'SYMLINK+="bkl52x-board"'; do
  grep -v '^#' "$rule" | grep -qF "$part" || fail "the udev rule lacks $part"
done
printed=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$unpacked/usr/bin/bkl52x" --version)
[ "$printed" = "bkl52x $version" ] || fail "the packaged program says '$printed'"

# Debian's python3 finds the package and pytest its plugin (by the entry
# point: no -p), in the unpacked tree.
py_site="$unpacked/usr/lib/python3/dist-packages"
py_version=$(cd "$unpacked" && PYTHONPATH="$py_site" /usr/bin/python3 -c 'import bkl52x; print(bkl52x.__version__)') \
  || fail "the packaged Python client does not import"
[ "$py_version" = "$version" ] || fail "the packaged Python client is version '$py_version'"
plugin_help=$(cd "$unpacked" && PYTHONPATH="$py_site" /usr/bin/python3 -m pytest -p no:cacheprovider --help) \
  || fail "pytest --help fails with the packaged Python client"
grep -q -- '--bkl52x-port' <<<"$plugin_help" || fail "pytest does not load the packaged plugin"
echo "check_package: python3 imports bkl52x $py_version; pytest loads its plugin"

echo "check_package: lintian"
lintian_out=$(lintian --fail-on error --display-info "$deb" 2>&1) || { echo "$lintian_out"; fail "lintian found errors"; }
echo "$lintian_out" | grep -v 'running with root privileges' | sed 's/^/  /' || true
echo "check_package: lintian errors: 0, warnings: $(echo "$lintian_out" | grep -c '^W:' || true)"

if [ "$try_install" = 1 ]; then
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "$deb" >/dev/null
  installed=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM /usr/bin/bkl52x --version)
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get remove -y -qq bkl52x >/dev/null
  [ "$installed" = "bkl52x $version" ] || fail "the installed program says '$installed'"
  echo "check_package: installed, ran /usr/bin/bkl52x --version, removed"
fi
echo "check_package: $(basename "$deb") passed"
