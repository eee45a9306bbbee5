# SPDX-License-Identifier: Apache-2.0
# The part that both cross toolchains share: Debian's cross compiler for the
# target (crossbuild-essential-<arch>), the target's multiarch libraries
# (/usr/lib/<triplet>: GoogleTest, ncurses, the C++ runtime that
# dpkg-shlibdeps resolves), and qemu's user emulation for every program that
# CMake itself starts on the build machine (the vendor-table generator, test
# discovery, the tests). Programs exec'd by the tests run emulated through the
# kernel's binfmt_misc (scripts/ensure-deps cross-<arch> registers it).
#
# The including file sets VORA_CROSS_TRIPLET, VORA_CROSS_PROCESSOR,
# VORA_CROSS_DEB_ARCH and VORA_CROSS_QEMU.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${VORA_CROSS_PROCESSOR})
set(CMAKE_C_COMPILER ${VORA_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${VORA_CROSS_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${VORA_CROSS_TRIPLET})
set(CMAKE_CROSSCOMPILING_EMULATOR ${VORA_CROSS_QEMU})

# Headers and libraries of the target only; the build machine's programs.
set(CMAKE_FIND_ROOT_PATH /usr/${VORA_CROSS_TRIPLET} /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${VORA_CROSS_TRIPLET}/pkgconfig:/usr/share/pkgconfig)

# The package's architecture field (CPack would otherwise ask dpkg, which
# names the build machine's).
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${VORA_CROSS_DEB_ARCH})
