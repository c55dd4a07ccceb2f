# SPDX-License-Identifier: MIT
# Cross build for 64-bit Windows with Debian's MinGW-w64 (posix thread model,
# which GoogleTest needs for std::mutex). Tests run under Wine.
#
#   cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(XBM_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${XBM_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${XBM_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${XBM_MINGW_TRIPLE}-windres)
set(CMAKE_DLLTOOL ${XBM_MINGW_TRIPLE}-dlltool)
set(CMAKE_OBJDUMP ${XBM_MINGW_TRIPLE}-objdump)

set(CMAKE_FIND_ROOT_PATH /usr/${XBM_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Wine runs the test programs, both when tests are discovered at build time
# and under CTest. Debian's /usr/bin/wine wrapper is avoided: it warns about
# a missing 32-bit Wine.
set(XBM_WINE /usr/lib/wine/wine64 CACHE FILEPATH "Wine loader that runs the Windows test programs")
if(EXISTS "${XBM_WINE}")
  set(CMAKE_CROSSCOMPILING_EMULATOR "${XBM_WINE}")
endif()
