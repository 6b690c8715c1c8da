# Packs the add-on as the package_addon target does, into a scratch folder,
# and checks that the package says exactly what it holds
# (package_checks.cmake). SOURCE: addon/; MODULES: the module libraries ('|'
# between them); IMAGES: docs/images; WORK: a scratch folder.
include(${CMAKE_CURRENT_LIST_DIR}/package_checks.cmake)
file(REMOVE_RECURSE ${WORK})
execute_process(
  COMMAND ${CMAKE_COMMAND} -DSOURCE=${SOURCE} -DMODULES=${MODULES} -DIMAGES=${IMAGES} -DSTAGING=${WORK}/staging
          -DZIP=${WORK}/Karvo-test.zip -DPLATFORM=test -DINTERFACE=test-interface -DVERSION=0
          -P ${SOURCE}/package_addon.cmake
  RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "packing failed: ${err}")
endif()
karvo_check_package(${WORK}/Karvo-test.zip ${WORK}/unpacked)
message(STATUS "the install note lists exactly the package's files")
