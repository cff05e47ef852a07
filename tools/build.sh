#!/usr/bin/env bash
# Configures and builds one kind of build tree; the only place where CMake is
# configured, so that every script builds a kind the same way, whatever an
# earlier run left in the tree's cache.
#
#   tools/build.sh KIND [TARGET...]   builds TARGETs (default: all) of KIND's tree
#   tools/build.sh --configure KIND   configures KIND's tree and builds nothing
#   tools/build.sh --dir KIND         prints KIND's folder
#
# The kinds, each with its folder:
#   gcc     build/gcc           g++, the tests, optimised as the image's plugin (Release)
#   asan    build/asan          clang++ with ASan and UBSan, the tests and the fuzz targets;
#                               RelWithDebInfo, so that the sanitizers' reports name lines
#   fuzz    build/fuzz          clang++, the fuzz targets only
#   tidy    build/tidy          the compile commands clang-tidy reads
#   bench   build/bench         Release, the benchmarks, no tests
#   static  build/static        Release, no tests: its target verdaline_static is the binary the
#                               image ships (the Dockerfile builds it so); with VERDALINE_ARCH set to another
#                               Debian architecture than the build machine's (amd64, arm64),
#                               cross-built with cmake/ARCH.cmake in build/static-ARCH
#   arm64   build/arm64/tree    cross-built for arm64 (cmake/arm64.cmake), Release, with a GoogleTest
#                               built for arm64 first from /usr/src/googletest
# A cross build (arm64, or static for another architecture) links yaml-cpp
# and libcrypto from Debian's libyaml-cpp-dev and libssl-dev of the target,
# downloaded and unpacked once into build/debs-ARCH.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

mode=build
cross=""
case ${1:-} in
  --configure | --dir)
    mode=${1#--}
    shift
    ;;
esac
kind=${1:?usage: tools/build.sh [--configure|--dir] KIND [TARGET...]}
shift

# Every option is given each time, so that no setting of an earlier
# configuration survives in the cache; a kind's own come after and win.
options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DVERDALINE_SANITIZE=OFF -DVERDALINE_FUZZ=OFF
  -DVERDALINE_BENCH=OFF -DVERDALINE_TESTS=ON -DVERDALINE_UNITY=ON -DVERDALINE_OPENSSL_ROOT=)
cross=""
case $kind in
  gcc) dir=build/gcc options+=(-DCMAKE_CXX_COMPILER=g++ -DCMAKE_BUILD_TYPE=Release) ;;
  asan) dir=build/asan options+=(-DCMAKE_CXX_COMPILER=clang++ -DVERDALINE_SANITIZE=ON -DVERDALINE_FUZZ=ON) ;;
  fuzz) dir=build/fuzz options+=(-DCMAKE_CXX_COMPILER=clang++ -DVERDALINE_FUZZ=ON -DVERDALINE_TESTS=OFF) ;;
  tidy) dir=build/tidy options+=(-DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DVERDALINE_UNITY=OFF) ;;
  bench) dir=build/bench options+=(-DCMAKE_BUILD_TYPE=Release -DVERDALINE_BENCH=ON -DVERDALINE_TESTS=OFF) ;;
  static)
    dir=build/static options+=(-DCMAKE_BUILD_TYPE=Release -DVERDALINE_TESTS=OFF)
    arch=${VERDALINE_ARCH:-}
    if [ -n "$arch" ] && [ "$arch" != "$(dpkg --print-architecture 2>/dev/null || true)" ]; then
      if [ ! -f "$root/cmake/$arch.cmake" ]; then
        echo "build.sh: no cross toolchain for '$arch' (cmake/$arch.cmake)" >&2
        exit 2
      fi
      dir=build/static-$arch options+=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/$arch.cmake")
      cross=$arch
    fi
    ;;
  arm64)
    dir=build/arm64/tree
    gtest=$root/build/arm64/googletest
    options+=(-DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$root/cmake/arm64.cmake"
      -DGTest_DIR="$gtest/lib/cmake/GTest")
    cross=arm64
    ;;
  *)
    echo "build.sh: unknown kind '$kind' (gcc, asan, fuzz, tidy, bench, static, arm64)" >&2
    exit 2
    ;;
esac

if [ "$mode" = dir ]; then
  echo "$dir"
  exit 0
fi
cd "$root"

# GoogleTest for arm64, once: Debian ships its sources, not an arm64 build.
if [ "$kind" = arm64 ] && [ ! -f "$gtest/lib/cmake/GTest/GTestConfig.cmake" ]; then
  echo "== GoogleTest for arm64, from /usr/src/googletest"
  cmake -S /usr/src/googletest -B build/arm64/googletest-build -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/arm64.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$gtest" >/dev/null
  cmake --build build/arm64/googletest-build >/dev/null
  cmake --install build/arm64/googletest-build >/dev/null
fi

# yaml-cpp and libcrypto for the target, from Debian's packages for it,
# unpacked beside the tree (tools/cross_deb.sh).
if [ -n "$cross" ]; then
  debs=$root/build/debs-$cross
  tools/cross_deb.sh "$cross" "$debs" libyaml-cpp-dev
  tools/cross_deb.sh "$cross" "$debs" libssl-dev
  options+=(-DVERDALINE_YAML_CPP_ROOT="$debs" -DVERDALINE_OPENSSL_ROOT="$debs")
fi

cmake -S . -B "$dir" -G Ninja "${options[@]}" >/dev/null
[ "$mode" = configure ] && exit 0
if (($#)); then
  cmake --build "$dir" --target "$@"
else
  cmake --build "$dir"
fi
