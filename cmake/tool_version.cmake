# Writes OUT, the definition of zam::toolVersion(): VERSION and the commit
# the build is made from ("1.3.0+414ed9f"; "+unknown" without git or outside
# a repository). Run at every build, it rewrites OUT only when the text
# changes, so an unchanged HEAD recompiles nothing.
set(commit "")
if(GIT)
  execute_process(COMMAND "${GIT}" rev-parse --short HEAD
    WORKING_DIRECTORY "${SOURCE_DIR}"
    OUTPUT_VARIABLE commit RESULT_VARIABLE status
    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT status EQUAL 0)
    set(commit "")
  endif()
endif()
if(NOT commit MATCHES "^[0-9a-f]+$")
  set(commit unknown)
endif()

set(text "// Made by cmake/tool_version.cmake at build time.\n#include \"run/version.h\"\n\nnamespace zam {\n\nstd::string_view toolVersion() { return \"${VERSION}+${commit}\"; }\n\n}  // namespace zam\n")
set(old "")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUT}" "${text}")
endif()
