#!/bin/sh
# Builds the Debian package the distribution's way: with its compiler and
# linker flags (dpkg-buildflags) and the shared C++ runtime that it updates.
#
#   packaging/build-deb.sh FOLDER [CMAKE_OPTION]...
#
# CMake keeps the flags of a folder's first configure in its cache and ignores
# CXXFLAGS and LDFLAGS from then on, so FOLDER's cache, if any, is cleared
# first: a folder that a plain build has used before still gets the
# distribution's flags. Then every file is checked to have been compiled
# with them, and the packaged program to be hardened as they ask.
set -eu
if [ $# -lt 1 ] || [ -z "$1" ]; then
  echo "usage: packaging/build-deb.sh FOLDER [CMAKE_OPTION]..." >&2
  exit 2
fi
folder=$1
shift
source=$(cd "$(dirname "$0")/.." && pwd)

cxxflags="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
ldflags=$(dpkg-buildflags --get LDFLAGS)
rm -rf "$folder/CMakeCache.txt" "$folder/CMakeFiles"
CXXFLAGS=$cxxflags LDFLAGS=$ldflags cmake -S "$source" -B "$folder" -DCMAKE_BUILD_TYPE=None \
  -DNATJOIN_STATIC_CXX_RUNTIME=OFF -DCMAKE_EXPORT_COMPILE_COMMANDS=ON "$@"
cmake --build "$folder" -j "$(nproc)"
(cd "$folder" && cpack -G DEB)

fail() {
  echo "build-deb: $*" >&2
  exit 1
}

# Every compile command carries every flag (-O2, the fortify level, the
# stack protector, ...).
for flag in $cxxflags; do
  total=$(grep -c '"command":' "$folder/compile_commands.json")
  with=$(grep '"command":' "$folder/compile_commands.json" | grep -cF -- " $flag ") || true
  [ "$with" = "$total" ] || fail "$((total - with)) of $total files compiled without $flag"
done

# The packaged program: position-independent, with read-only relocations
# (bound at start where the flags ask for it), a stack protector, and
# fortified calls.
package=$(ls "$folder"/natjoin_*.deb)
unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb -x "$package" "$unpacked"
program=$unpacked/usr/bin/natjoin
readelf -h "$program" | grep -q 'Type:.*DYN' || fail "the packaged natjoin is not position-independent"
readelf -lW "$program" | grep -q GNU_RELRO || fail "the packaged natjoin has no read-only relocations"
case $ldflags in
  *-z,now*) readelf -dW "$program" | grep -q 'BIND_NOW\|FLAGS_1.*NOW' || fail "the packaged natjoin binds symbols lazily" ;;
esac
readelf --dyn-syms -W "$program" | grep -q __stack_chk_fail || fail "the packaged natjoin has no stack protector"
readelf --dyn-syms -W "$program" | grep -Eq '__[a-z0-9_]+_chk(@| |$)' || fail "the packaged natjoin calls no fortified function"
echo "build-deb: $package, built with the distribution's flags"
