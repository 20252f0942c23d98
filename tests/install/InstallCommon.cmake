# Shared by the scripts that install the build and use the installation from outside this tree.

# Runs a command; a failure ends the script with the command's output. The output is left in
# `last_output`.
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "failed (${result}): ${ARGN}\n${out}")
  endif()
  set(last_output "${out}" PARENT_SCOPE)
endfunction()

# Installs the build into a fresh prefix below WORK_DIR (which is emptied first) and names it `prefix`.
macro(install_into_work_dir)
  file(REMOVE_RECURSE ${WORK_DIR})
  set(prefix ${WORK_DIR}/prefix)
  run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
endmacro()

# Writes the file of docs/writing-a-service.md that follows the line "<!-- smallest service: <name> -->"
# (its ```<language> block) into the folder.
function(guide_file name language folder)
  file(READ ${SOURCE_DIR}/docs/writing-a-service.md guide)
  string(FIND "${guide}" "<!-- smallest service: ${name} -->\n```${language}\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "docs/writing-a-service.md shows no ${name}")
  endif()
  string(SUBSTRING "${guide}" ${at} -1 guide)
  string(FIND "${guide}" "```${language}\n" start)
  string(LENGTH "```${language}\n" skip)
  math(EXPR start "${start} + ${skip}")
  string(SUBSTRING "${guide}" ${start} -1 guide)
  string(FIND "${guide}" "\n```" end)
  math(EXPR end "${end} + 1")
  string(SUBSTRING "${guide}" 0 ${end} text)
  file(WRITE ${folder}/${name} "${text}")
endfunction()
