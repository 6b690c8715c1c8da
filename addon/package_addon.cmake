# Lays out the add-on in STAGING as it goes into the simulator's folder and
# zips it into ZIP. SOURCE is the add-on data folder, MODULE the built module.
foreach(var SOURCE MODULE STAGING ZIP)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "package_addon: ${var} not given")
  endif()
endforeach()

file(REMOVE_RECURSE ${STAGING})
file(GLOB configs ${SOURCE}/Config/Vessels/*.cfg)
file(GLOB scenarios ${SOURCE}/Scenarios/*.scn)
file(COPY ${configs} DESTINATION ${STAGING}/Config/Vessels)
file(COPY ${SOURCE}/Meshes/Karvo.msh DESTINATION ${STAGING}/Meshes)
file(COPY ${MODULE} DESTINATION ${STAGING}/Modules)
file(COPY ${scenarios} DESTINATION ${STAGING}/Scenarios/Karvo)
file(COPY ${SOURCE}/Karvo-install.txt DESTINATION ${STAGING})

file(REMOVE ${ZIP})
execute_process(
  COMMAND ${CMAKE_COMMAND} -E tar cf ${ZIP} --format=zip Config Meshes Modules Scenarios Karvo-install.txt
  WORKING_DIRECTORY ${STAGING} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "package_addon: zipping failed")
endif()
