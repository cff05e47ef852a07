# Cross-compiles for 64-bit ARM Linux (Docker's and Debian's arm64) with
# Debian's g++-aarch64-linux-gnu:
#   tools/build.sh arm64                        the unit tests
#   VERDALINE_ARCH=arm64 tools/build.sh static  the image's binary
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(VERDALINE_CROSS_TRIPLET aarch64-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
