# Installs the build into a fresh prefix and flies a shipped scenario with the
# installed program, from a folder outside the build tree: the program must
# find its library (RPATH) and its add-on tree (beside itself) on its own.
# -DBUILD=<build folder> -DPREFIX=<scratch prefix>
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX}
                RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${rc}): ${err}")
endif()
foreach(f bin/karvo-host lib/libkarvohost.so share/karvo/addon/Modules/libKarvo.so
          share/karvo/addon/Config/Vessels/Karvo.cfg share/karvo/addon/Meshes/Karvo.msh
          share/karvo/addon/Scenarios/Karvo-Molniya.scn)
  if(NOT EXISTS ${PREFIX}/${f})
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()

file(MAKE_DIRECTORY ${PREFIX}/run)
execute_process(COMMAND ${PREFIX}/bin/karvo-host fly Karvo-Molniya --out ${PREFIX}/run/out
                WORKING_DIRECTORY ${PREFIX}/run
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the installed program failed (${rc}):\n${out}\n${err}")
endif()
# The scenario came from the installed tree, not from the build's.
if(NOT out MATCHES "${PREFIX}/share/karvo/addon/Scenarios/Karvo-Molniya.scn")
  message(FATAL_ERROR "the installed program did not use its own add-on tree:\n${out}")
endif()
if(NOT EXISTS ${PREFIX}/run/out/report.json)
  message(FATAL_ERROR "no report.json written")
endif()
