# Cross build for 64-bit ARM Linux with Debian's g++-aarch64-linux-gnu. The
# target's libraries (zlib, GoogleTest) are Debian's arm64 packages installed
# through multiarch under /usr/lib/aarch64-linux-gnu; the header-only ones
# (CLI11, nlohmann-json) are shared with the host.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

# Tests (and their discovery) run under user-mode qemu. "-L /" has it load
# the multiarch loader and libraries from /lib/aarch64-linux-gnu: the cross
# toolchain's own copies under /usr/aarch64-linux-gnu hang in pthread_create.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L /)
