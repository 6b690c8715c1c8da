# cmake -DNM=<nm> -DDLLTOOL=<dlltool> -DOBJECTS=<obj|obj|...> -DDEF=<out.def>
#       -DIMPLIB=<out.a> -P SimulatorImports.cmake
#
# For the MinGW build of a vessel module (the Windows lane): makes an import
# library of the simulator (orbiter.exe) that gives exactly the names the
# module's objects take from it, as the SDK's Orbiter.lib gives them to an
# MSVC build. These are the names the objects import (__imp_<name>, from
# everything the interface marks OAPIFUNC) and the names of the vessel
# classes and oapi functions they use directly (a vtable or type_info of a
# class derived from VESSEL2 names its base's members without __imp_).
foreach(var NM DLLTOOL OBJECTS DEF IMPLIB)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "SimulatorImports.cmake: ${var} is not set")
  endif()
endforeach()
string(REPLACE "|" ";" objects "${OBJECTS}")

execute_process(COMMAND ${NM} -u ${objects} OUTPUT_VARIABLE undefined RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} -u failed (${status})")
endif()
string(REPLACE "\n" ";" lines "${undefined}")

set(functions "")
set(data "")
foreach(line IN LISTS lines)
  if(NOT line MATCHES "^ *U (.+)$")
    continue()
  endif()
  set(name ${CMAKE_MATCH_1})
  if(name MATCHES "^__imp_(.+)$")
    set(name ${CMAKE_MATCH_1})
  elseif(NOT name MATCHES "(6VESSEL|7VESSEL2)|^_Z[0-9]+oapi")
    # The C and C++ run-time libraries, and the module's own names.
    continue()
  endif()
  if(name MATCHES "^_ZT[IVS]")
    # type_info, vtable, type name: data, reached through __imp_<name>.
    list(APPEND data ${name})
  else()
    list(APPEND functions ${name})
  endif()
endforeach()
list(REMOVE_DUPLICATES functions)
list(REMOVE_DUPLICATES data)
list(SORT functions)
list(SORT data)

set(def "LIBRARY orbiter.exe\nEXPORTS\n")
foreach(name IN LISTS functions)
  string(APPEND def "  ${name}\n")
endforeach()
foreach(name IN LISTS data)
  string(APPEND def "  ${name} DATA\n")
endforeach()
file(WRITE ${DEF} "${def}")

execute_process(COMMAND ${DLLTOOL} --input-def ${DEF} --output-lib ${IMPLIB} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${DLLTOOL} failed (${status})")
endif()
