# Cross build for arm64 Linux with Debian's cross toolchain
# (g++-aarch64-linux-gnu) and the arm64 libraries installed through
# multiarch (/usr/lib/aarch64-linux-gnu). Programs built here run on the
# build machine under qemu-user; CTest starts each test through it.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

# Libraries and headers of the target only, the host's tools (Python, qemu).
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The programs run against the target's multiarch C and C++ libraries
# (libc6:arm64, libstdc++6:arm64), which qemu finds where the target's own
# loader looks. (qemu 7.2 with -L /usr/aarch64-linux-gnu hangs a forked
# child, as in GoogleTest's death tests.)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64)

# pkg-config reads the target's .pc files only, never the build machine's.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
