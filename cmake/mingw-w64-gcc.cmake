# Toolchain file: Windows x86-64 with MinGW-w64's g++ (the POSIX-threads
# variant Debian ships). Used by the Windows lane (scripts/windows-lane.sh).
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
find_program(CMAKE_C_COMPILER ${KARVO_MINGW_TRIPLE}-gcc-posix REQUIRED)
find_program(CMAKE_CXX_COMPILER ${KARVO_MINGW_TRIPLE}-g++-posix REQUIRED)
