# What a cross build with one of Debian's cross compilers (g++-TRIPLET) needs
# beyond the compiler: included by the toolchain file of each target, which
# sets VERDALINE_CROSS_TRIPLET first.
#
# The target's C and C++ libraries and headers sit in /usr/TRIPLET, which the
# cross compiler searches by itself. {fmt} is used header-only, so its headers
# and CMake package come from the build machine's own libfmt-dev, without a
# second dpkg architecture; the cross compiler searches /usr/include after its
# own headers. GoogleTest is not packaged for the target that way:
# tools/arm64_test.sh builds it from Debian's sources and names it with
# GTest_DIR. libcrypto is the target's libssl-dev, which tools/build.sh
# unpacks into build/openssl-ARCH and names with VERDALINE_OPENSSL_ROOT.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_CXX_COMPILER ${VERDALINE_CROSS_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${VERDALINE_CROSS_TRIPLET})

# The build machine's multiarch folder, where Debian puts libfmt-dev's CMake
# files: its processor name and "-linux-gnu" for the machines this is built on
# (x86_64, aarch64).
set(fmt_DIR /usr/lib/${CMAKE_HOST_SYSTEM_PROCESSOR}-linux-gnu/cmake/fmt CACHE PATH "")

# Where QEMU's user-mode emulator is installed, test programs run under it (and
# ctest and GoogleTest's test discovery use it), with the target's libraries.
find_program(VERDALINE_QEMU qemu-${CMAKE_SYSTEM_PROCESSOR}-static)
if(VERDALINE_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VERDALINE_QEMU} -L /usr/${VERDALINE_CROSS_TRIPLET})
endif()
