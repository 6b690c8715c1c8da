# Shared part of the two Windows toolchain files of the Windows lane
# (cmake/mingw-w64-gcc.cmake, cmake/mingw-w64-clang.cmake): Debian's
# MinGW-w64 cross tools (packages g++-mingw-w64-x86-64-posix,
# binutils-mingw-w64-x86-64, mingw-w64-x86-64-dev).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(KARVO_MINGW_TRIPLE x86_64-w64-mingw32)
set(KARVO_MINGW_SYSROOT /usr/${KARVO_MINGW_TRIPLE})

find_program(CMAKE_RC_COMPILER ${KARVO_MINGW_TRIPLE}-windres)
find_program(CMAKE_AR ${KARVO_MINGW_TRIPLE}-ar REQUIRED)
find_program(CMAKE_RANLIB ${KARVO_MINGW_TRIPLE}-ranlib REQUIRED)
find_program(CMAKE_NM ${KARVO_MINGW_TRIPLE}-nm REQUIRED)
find_program(CMAKE_DLLTOOL ${KARVO_MINGW_TRIPLE}-dlltool REQUIRED)
find_program(CMAKE_OBJDUMP ${KARVO_MINGW_TRIPLE}-objdump REQUIRED)

set(CMAKE_FIND_ROOT_PATH ${KARVO_MINGW_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# MSVC's <windows.h> defines min and max as macros; MinGW's does so only
# for C. The forced include gives C++ the same macros (see the header).
set(CMAKE_CXX_FLAGS_INIT "-include ${CMAKE_CURRENT_LIST_DIR}/msvc-minmax.h")
