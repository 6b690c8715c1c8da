# Toolchain file: Windows x86-64 with clang in MinGW mode and Microsoft
# extensions (__declspec and the like as MSVC takes them), on MinGW-w64's
# headers and libstdc++. Used by the Windows lane (scripts/windows-lane.sh).
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
find_program(CMAKE_C_COMPILER clang REQUIRED)
find_program(CMAKE_CXX_COMPILER clang++ REQUIRED)
set(CMAKE_C_COMPILER_TARGET ${KARVO_MINGW_TRIPLE})
set(CMAKE_CXX_COMPILER_TARGET ${KARVO_MINGW_TRIPLE})
set(CMAKE_SYSROOT ${KARVO_MINGW_SYSROOT})

# Debian's MinGW g++ keeps its libstdc++ and libgcc under <version>-posix,
# where this clang does not look for them.
file(GLOB karvo_mingw_gcc_dirs LIST_DIRECTORIES true /usr/lib/gcc/${KARVO_MINGW_TRIPLE}/*-posix)
list(SORT karvo_mingw_gcc_dirs COMPARE NATURAL ORDER DESCENDING)
list(GET karvo_mingw_gcc_dirs 0 karvo_mingw_gcc_dir)
set(karvo_libstdcxx ${karvo_mingw_gcc_dir}/include/c++)
string(APPEND CMAKE_CXX_FLAGS_INIT " -fms-extensions"
       " -stdlib++-isystem ${karvo_libstdcxx} -stdlib++-isystem ${karvo_libstdcxx}/${KARVO_MINGW_TRIPLE}"
       " -stdlib++-isystem ${karvo_libstdcxx}/backward")
set(CMAKE_C_FLAGS_INIT "-fms-extensions")
foreach(kind EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS_INIT "-L${karvo_mingw_gcc_dir}")
endforeach()
