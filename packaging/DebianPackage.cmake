# SPDX-License-Identifier: Apache-2.0
# The Debian package of the programs and everything packaging/ installs.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vora)
# The version, the Debian revision and the maintainer: packaging/Release.cmake.
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE ${VORA_DEBIAN_REVISION})
set(CPACK_PACKAGE_VENDOR "VORA host software team")
set(CPACK_PACKAGE_CONTACT "${VORA_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VORA_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "host tools for the VORA CANopen adapter on a serial port")
# The long description; CPack puts the summary above it as the first line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "VORA, the network tool, reads and writes object dictionaries, sends network
management commands, reports the nodes and their PDOs and watches process
data. VORAUpdater programs firmware and data images through the device's
bootloader and stores its basic configuration. VORAtop shows the network
live in the terminal. VORAgate serves the network to scripts and several
users at once, with the CANopen ASCII protocol (CiA 309-3) on a socket, also
as a systemd service. VORAsim simulates the device on a pseudo-terminal.
The package version counts the releases of these host tools. The version
in a program's banner (VORA 1.80.5535, VORAUpdater 1.13.5535) names the
command set the program follows and stays fixed from release to release,
so that scripts which read the banner keep working; what each release
changed is in /usr/share/doc/vora/changelog.Debian.gz.")
# Completion needs bash-completion to be loaded in new shells; the programs
# run without it.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS bash-completion)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# cpack takes the time of every file in the package from SOURCE_DATE_EPOCH;
# its project file sets it, so that `cpack` alone builds the same bytes.
set(VORA_CPACK_PROJECT_FILE ${PROJECT_BINARY_DIR}/VoraCPackProject.cmake)
file(WRITE ${VORA_CPACK_PROJECT_FILE} "set(ENV{SOURCE_DATE_EPOCH} ${VORA_SOURCE_DATE_EPOCH})\n")
set(CPACK_PROJECT_CONFIG_FILE ${VORA_CPACK_PROJECT_FILE})
# The exact library versions come from dpkg-shlibdeps (dpkg-dev) when it is
# there; without it the package names the libraries alone.
find_program(VORA_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(VORA_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
endif()
include(CPack)
