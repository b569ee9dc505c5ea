# Cross-compiles the Windows host on Debian with mingw-w64: x86-64, the POSIX-thread variant of
# the compilers (the win32 variant has no std::thread or std::mutex), and the GCC runtime linked
# in statically, so the executables need no DLL beside them. Everything mingw-specific stays in
# this file: a native Windows build (MSVC) configures without it.
#
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64-x86_64.cmake \
#         -DCMAKE_FIND_ROOT_PATH=<prefix holding the Windows builds of the dependencies>
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QUORVIA_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QUORVIA_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUORVIA_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${QUORVIA_MINGW_TRIPLE}-windres)

# Libraries, headers and packages come only from mingw's own tree and the given prefix, never
# from the build machine's /usr; programs (node, the embedding tool) are the build machine's.
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${QUORVIA_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# libgcc, libstdc++ and winpthread linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Test programs run under Wine (ctest, and gtest's test discovery if a project uses it).
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
