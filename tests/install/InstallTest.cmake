# Installs the built library into a temporary prefix, then configures, builds and runs a small
# project outside this tree that finds it with find_package(KessVaro).
# Arguments: BUILD_DIR, SOURCE_DIR, WORK_DIR, CXX, GENERATOR, LINK_FLAGS.
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "failed (${result}): ${ARGN}\n${out}")
  endif()
  set(last_output "${out}" PARENT_SCOPE)
endfunction()

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
foreach(file include/KessVaro/DDIMsg.h include/KessTools/Logger.h include/KessTypes/Binary16.h
        lib/cmake/KessVaro/KessVaroConfig.cmake lib/cmake/KessVaro/KessVaroConfigVersion.cmake)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/install/consumer -B ${WORK_DIR}/build -G ${GENERATOR}
    -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_PREFIX_PATH=${prefix} "-DCMAKE_EXE_LINKER_FLAGS=${LINK_FLAGS}")
run(${CMAKE_COMMAND} --build ${WORK_DIR}/build)
run(${WORK_DIR}/build/consumer)
if(NOT last_output MATCHES "^KessVaro [0-9]+\\.[0-9]+")
  message(FATAL_ERROR "unexpected output of the outside program: ${last_output}")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
