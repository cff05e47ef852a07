# Cross-compiles for 64-bit x86 Linux (Docker's and Debian's amd64) with
# Debian's g++-x86-64-linux-gnu, from an arm64 build machine:
#   VERDALINE_ARCH=amd64 tools/build.sh static
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VERDALINE_CROSS_TRIPLET x86_64-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
