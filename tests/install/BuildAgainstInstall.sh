#!/usr/bin/env bash
# A program outside the tree, as a user builds it: installs the build into a
# fresh prefix, builds the minimal client against that prefix alone (once
# through the CMake package, once through pkg-config), and runs each build on
# a fresh root with nothing else set up, under AddressSanitizer with leak
# detection. The installed world tool then lists the phones of that root.
#   BuildAgainstInstall.sh BUILD_FOLDER SOURCE_FOLDER C++_COMPILER
set -euo pipefail
build=$1
source=$2
compiler=$3

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null

# Only the client's own files leave the tree; nothing else of it is reachable.
mkdir "$work/client"
cp "$source/examples/minimal/CMakeLists.txt" "$source/examples/minimal/MinimalClient.cpp" "$work/client/"

sanitize="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
cmake -S "$work/client" -B "$work/cmake-build" -G Ninja -DCMAKE_CXX_COMPILER="$compiler" \
      -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_FLAGS="$sanitize" >/dev/null
cmake --build "$work/cmake-build" >/dev/null

# shellcheck disable=SC2046,SC2086  # the flags are words, as pkg-config means them
"$compiler" -std=c++20 $sanitize "$work/client/MinimalClient.cpp" \
  $(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --cflags --libs RuvAPI64) -o "$work/pkg-config-client"

# A clean environment: no library path, no world or time setting of the tests.
run_clean() {
  env -i PATH=/usr/bin:/bin HOME="$work/home" ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:exitcode=23 \
      UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 "$@"
}

mkdir "$work/home"
echo "== the client built with the CMake package, on a fresh root"
run_clean RUVAPI_ROOT="$work/root-cmake" "$work/cmake-build/minimal_client"
echo "== the client built with pkg-config, on the per-user default root"
run_clean "$work/pkg-config-client"
test -f "$work/home/.local/share/ruvapi/world/QEL-0001/device.xml"
echo "== the installed world tool on the first root"
grep -q '^QEL-0001 ' <<<"$(run_clean RUVAPI_ROOT="$work/root-cmake" "$prefix/bin/ruvsim" list)"
echo "installed client: built both ways, ran without a leak"
