# add_karvo_vessel_module(<library> OBJECT_LIBRARY <objects>
#                         SOURCES <file>... [INCLUDE_DIRS <dir>...])
#
# Builds one vessel module: its sources compile once into the object library
# <objects> and from there into the shared library <library> in the add-on's
# Modules folder. Every vessel module (module/, carrier/, ...) is built
# through this function, so each one is built the same way in each of the
# three builds below and is listed for the Windows lane (scripts/windows-lane.sh),
# which compiles, links and checks every module listed in
# ${CMAKE_BINARY_DIR}/vessel-modules.txt (written by karvo_write_vessel_module_list).
#
# - Against the simulator's SDK (KARVO_ORBITER_SDK): its headers (as system
#   headers: their own warnings are not ours) and its libraries. With MSVC the
#   simulator's import library and the SDK's static library give <library>.dll;
#   elsewhere the SDK's static library is linked whole so that its
#   GetModuleVersion is exported beside the entry points.
# - For the headless host (Linux): against interface/, with the object library
#   also linked straight into the tests. The shared library exports only the
#   entry points; the interface's functions stay undefined in it and are
#   resolved against the host when the library is loaded.
# - For Windows with MinGW (the Windows lane, KARVO_MODULES_ONLY): against
#   interface/, which includes <windows.h> there. A DLL may not leave names
#   undefined, so the module links an import library of the simulator made
#   from the names its objects import (cmake/SimulatorImports.cmake). This
#   DLL is a check of the sources and of the export table, not one to ship:
#   the simulator is built with MSVC, whose C++ ABI MinGW does not share.
function(add_karvo_vessel_module library)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "OBJECT_LIBRARY" "SOURCES;INCLUDE_DIRS")
  if(NOT arg_OBJECT_LIBRARY OR NOT arg_SOURCES)
    message(FATAL_ERROR "add_karvo_vessel_module(${library}): OBJECT_LIBRARY and SOURCES are required")
  endif()
  set(objects ${arg_OBJECT_LIBRARY})
  # The entry points every vessel module exports, and nothing else.
  set(export_map ${PROJECT_SOURCE_DIR}/module/karvo.map)

  add_library(${objects} OBJECT ${arg_SOURCES})
  target_include_directories(${objects} PUBLIC ${arg_INCLUDE_DIRS})
  set_target_properties(${objects} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  add_library(${library} SHARED $<TARGET_OBJECTS:${objects}>)
  set_target_properties(${library} PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${KARVO_ADDON_DIR}/Modules
    RUNTIME_OUTPUT_DIRECTORY ${KARVO_ADDON_DIR}/Modules)

  if(KARVO_ORBITER_SDK)
    target_include_directories(${objects} SYSTEM PUBLIC ${KARVO_ORBITER_SDK}/include)
    # As the simulator's own build: <windows.h> without its min and max macros.
    target_compile_definitions(${objects} PUBLIC NOMINMAX)
    if(MSVC)
      # The scenario reader's sscanf calls are bounded by their formats (%255s).
      target_compile_definitions(${objects} PUBLIC _CRT_SECURE_NO_WARNINGS)
      target_link_libraries(${library} PRIVATE ${KARVO_ORBITER_SDK}/lib/Orbiter.lib
                                               ${KARVO_ORBITER_SDK}/lib/Orbitersdk.lib)
    else()
      if(NOT TARGET orbitersdk_static)
        add_library(orbitersdk_static STATIC IMPORTED GLOBAL)
        set_target_properties(orbitersdk_static PROPERTIES
          IMPORTED_LOCATION ${KARVO_ORBITER_SDK}/lib/libOrbitersdk.a)
      endif()
      target_link_libraries(${library} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,orbitersdk_static>")
      target_link_options(${library} PRIVATE -Wl,--version-script=${export_map})
      set_target_properties(${library} PROPERTIES LINK_DEPENDS ${export_map})
    endif()
  elseif(WIN32)
    if(MSVC)
      message(FATAL_ERROR "With MSVC, build the vessel modules against the simulator's SDK (KARVO_ORBITER_SDK)")
    endif()
    target_link_libraries(${objects} PUBLIC vesselapi)
    # On Windows only what is marked dllexport is exported (the entry points
    # and the stand-in's GetModuleVersion): no export list needed.
    set(imports ${CMAKE_CURRENT_BINARY_DIR}/${library}-simulator-imports)
    add_custom_command(OUTPUT ${imports}.a
      COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DDLLTOOL=${CMAKE_DLLTOOL}
              "-DOBJECTS=$<JOIN:$<TARGET_OBJECTS:${objects}>,|>"
              -DDEF=${imports}.def -DIMPLIB=${imports}.a
              -P ${PROJECT_SOURCE_DIR}/cmake/SimulatorImports.cmake
      DEPENDS ${objects} $<TARGET_OBJECTS:${objects}> ${PROJECT_SOURCE_DIR}/cmake/SimulatorImports.cmake
      COMMENT "Import library of the simulator for ${library}"
      VERBATIM)
    add_custom_target(${library}_simulator_imports DEPENDS ${imports}.a)
    add_dependencies(${library} ${library}_simulator_imports)
    target_link_libraries(${library} PRIVATE vesselapi "$<LINK_LIBRARY:WHOLE_ARCHIVE,orbitersdk_static>"
                                             ${imports}.a)
    # No lib prefix: the simulator loads Modules/<library>.dll.
    set_target_properties(${library} PROPERTIES PREFIX "")
  else()
    target_link_libraries(${objects} PUBLIC vesselapi)
    target_link_libraries(${library} PRIVATE vesselapi "$<LINK_LIBRARY:WHOLE_ARCHIVE,orbitersdk_static>")
    target_link_options(${library} PRIVATE -Wl,--version-script=${export_map})
    set_target_properties(${library} PROPERTIES LINK_DEPENDS ${export_map})
  endif()

  set_property(GLOBAL APPEND PROPERTY KARVO_VESSEL_MODULES ${library})
endfunction()

# Writes ${CMAKE_BINARY_DIR}/vessel-modules.txt: the file of each vessel
# module built, one a line. Called once, after every module folder is added.
function(karvo_write_vessel_module_list)
  get_property(modules GLOBAL PROPERTY KARVO_VESSEL_MODULES)
  set(content "")
  foreach(module IN LISTS modules)
    string(APPEND content "$<TARGET_FILE:${module}>\n")
  endforeach()
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/vessel-modules.txt CONTENT "${content}")
endfunction()
