# SPDX-License-Identifier: Apache-2.0
# 32-bit Arm with hardware floating point (Debian armhf, ARMv7).
set(VORA_CROSS_TRIPLET arm-linux-gnueabihf)
set(VORA_CROSS_PROCESSOR arm)
set(VORA_CROSS_DEB_ARCH armhf)
set(VORA_CROSS_QEMU qemu-arm-static)
include(${CMAKE_CURRENT_LIST_DIR}/DebianCross.cmake)
