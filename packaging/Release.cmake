# SPDX-License-Identifier: Apache-2.0
# What a release is made of besides the sources: the Debian revision of the
# package, its maintainer, and the date that everything built carries. The
# version itself is the project version (CMakeLists.txt) alone; the newest
# entry of packaging/changelog must name it, or the configuration stops.

# The package's own revision of an upstream version (1.0.0-1, 1.0.0-2, ...).
set(VORA_DEBIAN_REVISION 1)
set(VORA_DEBIAN_VERSION ${PROJECT_VERSION}-${VORA_DEBIAN_REVISION})

# Whoever builds the package for others sets their own address:
#   cmake --preset package -DVORA_MAINTAINER="Name <address>"
set(VORA_MAINTAINER "VORA host software team <vora-host@example.org>"
  CACHE STRING "The Maintainer field of the Debian package: Name <address>")

set(VORA_CHANGELOG ${PROJECT_SOURCE_DIR}/packaging/changelog)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${VORA_CHANGELOG})
file(STRINGS ${VORA_CHANGELOG} changelog_head LIMIT_COUNT 1)
if(NOT changelog_head MATCHES "^vora \\(${VORA_DEBIAN_VERSION}\\) ")
  message(FATAL_ERROR "packaging/changelog: its newest entry is '${changelog_head}', "
                      "not version ${VORA_DEBIAN_VERSION} (the project version and the Debian revision)")
endif()

# Everything built with a date in it (the manual pages, the package's file
# times) takes SOURCE_DATE_EPOCH, so that one commit builds the same bytes
# in any folder. Without it in the environment, the date of the newest
# changelog entry stands in: it moves only with a release, and a clean
# checkout has it even without git or its history.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(VORA_SOURCE_DATE_EPOCH $ENV{SOURCE_DATE_EPOCH})
else()
  file(STRINGS ${VORA_CHANGELOG} trailer REGEX "^ -- " LIMIT_COUNT 1)
  string(REGEX REPLACE "^ -- .*>  " "" changelog_date "${trailer}")
  execute_process(COMMAND date -u -d "${changelog_date}" +%s
    OUTPUT_VARIABLE VORA_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE date_status)
endif()
if(NOT VORA_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
  message(FATAL_ERROR "no date for the build: SOURCE_DATE_EPOCH or packaging/changelog's "
                      "first trailer line ('${trailer}')")
endif()
