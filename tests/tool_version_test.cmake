# The version text of cmake/tool_version.cmake: in the repository, VERSION
# and the commit git names for HEAD; in a folder without one, or without
# git, VERSION+unknown; and a second run that finds the same text leaves
# the file as it was, so nothing is built again.
#   cmake -DGIT=... -DSOURCE_DIR=... -DWORK=... -P tool_version_test.cmake
set(script ${CMAKE_CURRENT_LIST_DIR}/../cmake/tool_version.cmake)

function(version_text source git out)
  execute_process(COMMAND ${CMAKE_COMMAND} -DGIT=${git} -DSOURCE_DIR=${source} -DVERSION=9.8.7
                          -DOUT=${out} -P ${script} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "tool_version.cmake failed: ${status}")
  endif()
endfunction()

function(expect out want)
  file(READ ${out} text)
  if(NOT text MATCHES "return \"([^\"]*)\";")
    message(FATAL_ERROR "${out}: no version text in:\n${text}")
  endif()
  if(NOT CMAKE_MATCH_1 STREQUAL want)
    message(FATAL_ERROR "${out}: version ${CMAKE_MATCH_1}, expected ${want}")
  endif()
endfunction()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/no-repository)

execute_process(COMMAND ${GIT} rev-parse --short HEAD WORKING_DIRECTORY ${SOURCE_DIR}
                OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
if(status EQUAL 0)
  version_text(${SOURCE_DIR} ${GIT} ${WORK}/repository.cpp)
  expect(${WORK}/repository.cpp "9.8.7+${commit}")
  file(TIMESTAMP ${WORK}/repository.cpp before "%s")
  execute_process(COMMAND ${CMAKE_COMMAND} -E sleep 1.1)
  version_text(${SOURCE_DIR} ${GIT} ${WORK}/repository.cpp)
  file(TIMESTAMP ${WORK}/repository.cpp after "%s")
  if(NOT before STREQUAL after)
    message(FATAL_ERROR "the same text was written again (${before}, ${after})")
  endif()
else()
  message(STATUS "the sources are not in a git repository: only the fallback is tested")
endif()

# Git stops looking for a repository at the folder itself.
set(ENV{GIT_CEILING_DIRECTORIES} ${WORK})
version_text(${WORK}/no-repository ${GIT} ${WORK}/no-repository.cpp)
expect(${WORK}/no-repository.cpp "9.8.7+unknown")
version_text(${SOURCE_DIR} "" ${WORK}/no-git.cpp)
expect(${WORK}/no-git.cpp "9.8.7+unknown")
