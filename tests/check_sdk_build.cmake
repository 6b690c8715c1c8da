# Builds the module and the add-on package the way a build against the
# simulator's SDK does, with a stand-in SDK folder laid out from our own
# interface headers and SDK library, then checks what came out:
#   - only module sources were compiled, each against the SDK's include/;
#   - the zip holds exactly the add-on's files in the simulator's layout;
#   - the library exports exactly its entry points and GetModuleVersion.
# SOURCE_DIR: the project; HEADERS: interface/include; SDKLIB: the built
# libOrbitersdk.a; WORK: a scratch folder (kept between runs so that a
# rebuild is incremental); LAUNCHER: compiler launcher (may be empty).
foreach(var SOURCE_DIR HEADERS SDKLIB WORK)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} not given")
  endif()
endforeach()

set(sdk ${WORK}/sdk)
set(build ${WORK}/build)
file(REMOVE_RECURSE ${sdk})
file(GLOB headers ${HEADERS}/*.h)
file(COPY ${headers} DESTINATION ${sdk}/include)
file(COPY ${SDKLIB} DESTINATION ${sdk}/lib)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed: ${ARGN}\n${out}\n${err}")
  endif()
endfunction()

run(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${build} -DCMAKE_BUILD_TYPE=Release -DKARVO_ORBITER_SDK=${sdk}
    -DCMAKE_CXX_COMPILER_LAUNCHER=${LAUNCHER} -DCMAKE_EXPORT_COMPILE_COMMANDS=ON)
run(${CMAKE_COMMAND} --build ${build} --target package_addon -j 2)

# Only the vessel modules' sources (the stage's and the carrier's), each
# compiled against the SDK's headers and not ours.
file(READ ${build}/compile_commands.json commands)
string(JSON count LENGTH "${commands}")
file(GLOB module_sources ${SOURCE_DIR}/module/src/*.cpp ${SOURCE_DIR}/carrier/src/*.cpp)
list(LENGTH module_sources expected_count)
if(NOT count EQUAL expected_count)
  message(FATAL_ERROR "compiled ${count} files, the modules have ${expected_count}")
endif()
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  string(JSON file GET "${commands}" ${i} file)
  string(JSON command GET "${commands}" ${i} command)
  if(NOT file MATCHES "/(module|carrier)/src/[^/]+\\.cpp$")
    message(FATAL_ERROR "compiled a file outside the module: ${file}")
  endif()
  string(FIND "${command}" "${sdk}/include" at_sdk)
  string(FIND "${command}" "${HEADERS}" at_ours)
  if(at_sdk EQUAL -1 OR NOT at_ours EQUAL -1)
    message(FATAL_ERROR "not compiled against the SDK's headers: ${command}")
  endif()
endforeach()

# The zip, named for what it was built for, and its file list (folders
# aside) against the add-on's own files.
file(GLOB zip ${build}/Karvo-*.zip)
list(LENGTH zip zips)
if(NOT zips EQUAL 1 OR NOT zip MATCHES "/Karvo-[0-9.]+-[a-z0-9_]+-[a-z0-9_]+-orbiter-sdk\\.zip$")
  message(FATAL_ERROR "expected one package Karvo-<version>-<platform>-orbiter-sdk.zip, found: ${zip}")
endif()
include(${CMAKE_CURRENT_LIST_DIR}/package_checks.cmake)
karvo_zip_files(${zip} entries)
set(expected Karvo-install.txt Doc/Karvo.html Modules/libKarvo.so Modules/libKarvoCarrier.so)
file(GLOB_RECURSE configs RELATIVE ${SOURCE_DIR}/addon ${SOURCE_DIR}/addon/Config/Vessels/*.cfg)
file(GLOB_RECURSE meshes RELATIVE ${SOURCE_DIR}/addon ${SOURCE_DIR}/addon/Meshes/*.msh)
file(GLOB images RELATIVE ${SOURCE_DIR}/docs ${SOURCE_DIR}/docs/images/*.png)
foreach(i IN LISTS images)
  list(APPEND expected Doc/${i})
endforeach()
list(APPEND expected ${configs} ${meshes})
file(GLOB scenarios RELATIVE ${SOURCE_DIR}/addon/Scenarios ${SOURCE_DIR}/addon/Scenarios/*.scn)
foreach(s IN LISTS scenarios)
  list(APPEND expected Scenarios/Karvo/${s})
endforeach()
list(SORT expected)
if(NOT entries STREQUAL expected)
  message(FATAL_ERROR "package holds:\n  ${entries}\nexpected:\n  ${expected}")
endif()

karvo_check_package(${zip} ${WORK}/unpacked)

run(${CMAKE_COMMAND} -DLIB=${build}/addon/Modules/libKarvo.so -P ${CMAKE_CURRENT_LIST_DIR}/check_exports.cmake)
run(${CMAKE_COMMAND} -DLIB=${build}/addon/Modules/libKarvoCarrier.so -P ${CMAKE_CURRENT_LIST_DIR}/check_exports.cmake)
# The install note says against which interface the modules were built.
file(READ ${WORK}/unpacked/Karvo-install.txt note)
if(NOT note MATCHES "against the simulator's SDK")
  message(FATAL_ERROR "the install note does not name the SDK:\n${note}")
endif()
message(STATUS "SDK build and package checked: ${entries}")
