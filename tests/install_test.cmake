# Installs the build into a fresh prefix and uses every command of the
# installed program (fly, compose, window, campaign) from a folder outside
# the build tree: the program must find its library (RPATH) and its add-on
# tree (beside itself) on its own, and must write only into the folder it is
# run from, never into the installed tree.
# -DBUILD=<build folder> -DPREFIX=<scratch prefix>
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX}
                RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${rc}): ${err}")
endif()
set(addon ${PREFIX}/share/karvo/addon)
foreach(f bin/karvo-host lib/libkarvohost.so share/karvo/addon/Modules/libKarvo.so
          share/karvo/addon/Config/Vessels/Karvo.cfg share/karvo/addon/Meshes/Karvo.msh
          share/karvo/addon/Scenarios/Karvo-Molniya.scn share/karvo/addon/Campaigns/default.disp
          share/doc/karvo/README.md share/doc/karvo/docs/campaign.md share/doc/karvo/docs/images/karvo-stack-3q.png
          share/doc/karvo/Karvo.html share/doc/karvo/images/karvo-stack-3q.png)
  if(NOT EXISTS ${PREFIX}/${f})
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()
file(GLOB_RECURSE installed RELATIVE ${PREFIX} ${PREFIX}/*)

set(run ${PREFIX}/run)
file(MAKE_DIRECTORY ${run})
# Runs the installed program in the run folder; `expect` is the exit status.
function(karvo_host expect)
  execute_process(COMMAND ${PREFIX}/bin/karvo-host ${ARGN} WORKING_DIRECTORY ${run}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL expect)
    message(FATAL_ERROR "karvo-host ${ARGN}: exit status ${rc}, not ${expect}:\n${out}\n${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

karvo_host(0 fly Karvo-Molniya --out out)
# The scenario came from the installed tree, not from the build's.
if(NOT out MATCHES "${addon}/Scenarios/Karvo-Molniya.scn")
  message(FATAL_ERROR "the installed program did not use its own add-on tree:\n${out}")
endif()
if(NOT EXISTS ${run}/out/report.json)
  message(FATAL_ERROR "no report.json written")
endif()

# A payload class of its own goes into an add-on folder beside the scenario.
karvo_host(0 compose --target molniya --date 2027-01-15T06:00:00 --payload-mass 2000 --out heavy.scn)
if(NOT EXISTS ${run}/heavy-addon/Config/Vessels/Karvo/Payload-2000kg.cfg)
  message(FATAL_ERROR "compose wrote no class file into heavy-addon:\n${out}")
endif()
karvo_host(0 fly heavy.scn --addon heavy-addon -q)

# One window of the default lunar mission, near its own date.
karvo_host(0 window Karvo-Lunar --days 0.25 --step-hours 3)
if(NOT out MATCHES "at aim")
  message(FATAL_ERROR "window printed no table:\n${out}")
endif()

# A small campaign with the installed default dispersions.
karvo_host(0 campaign Karvo-Molniya --runs 2 --seed 1 -j 2 --no-plots -q --out camp)
if(NOT EXISTS ${run}/camp/runs.jsonl)
  message(FATAL_ERROR "the campaign wrote no runs.jsonl")
endif()

# Nothing was added to the installed tree.
file(GLOB_RECURSE after RELATIVE ${PREFIX} ${PREFIX}/*)
list(FILTER after EXCLUDE REGEX "^run/")
if(NOT after STREQUAL installed)
  message(FATAL_ERROR "the installed tree changed:\n${after}")
endif()
