# SPDX-License-Identifier: Apache-2.0
# 64-bit Arm (Debian arm64), e.g. a Raspberry Pi 3 or later on a 64-bit system.
set(VORA_CROSS_TRIPLET aarch64-linux-gnu)
set(VORA_CROSS_PROCESSOR aarch64)
set(VORA_CROSS_DEB_ARCH arm64)
set(VORA_CROSS_QEMU qemu-aarch64-static)
include(${CMAKE_CURRENT_LIST_DIR}/DebianCross.cmake)
