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
