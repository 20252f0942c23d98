# Installs the build into a temporary prefix, builds the examples (examples/) and the smallest
# service of docs/writing-a-service.md (its two files as the guide shows them) against it as
# outside projects with find_package(KessVaro), starts the installed MainUnit program on a fresh
# folder and runs the writer and the subscriber against it: the subscriber has to receive the
# writer's changes; then the smallest service has to write and read back its object.
# Arguments: BUILD_DIR, SOURCE_DIR, WORK_DIR, CXX, GENERATOR, LINK_FLAGS.
include(${CMAKE_CURRENT_LIST_DIR}/InstallCommon.cmake)
install_into_work_dir()
foreach(project examples smallest)
  set(source ${SOURCE_DIR}/examples)
  if(project STREQUAL smallest)
    set(source ${WORK_DIR}/smallest)
    guide_file(CMakeLists.txt cmake ${source})
    guide_file(smallest.cpp cpp ${source})
  endif()
  run(${CMAKE_COMMAND} -S ${source} -B ${WORK_DIR}/build-${project} -G ${GENERATOR}
      -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_PREFIX_PATH=${prefix} "-DCMAKE_CXX_FLAGS=-Wall -Wextra -Werror"
      "-DCMAKE_EXE_LINKER_FLAGS=${LINK_FLAGS}")
  run(${CMAKE_COMMAND} --build ${WORK_DIR}/build-${project})
endforeach()
run(sh ${SOURCE_DIR}/tests/install/run-installed-mainunit.sh ${prefix}/bin/KessVaroMainUnit ${WORK_DIR}/mainunit
    sh ${SOURCE_DIR}/tests/install/run-examples.sh ${WORK_DIR}/build-examples ${WORK_DIR}/services
    ${WORK_DIR}/build-smallest/kva-smallest)
string(REGEX MATCHALL "subscriber received a change: Number [0-9]+" changes "${last_output}")
list(LENGTH changes count)
if(count LESS 3 OR NOT last_output MATCHES "subscriber received the object")
  message(FATAL_ERROR "the subscriber did not receive the writer's object and its changes:\n${last_output}")
endif()
if(NOT last_output MATCHES "kva-smallest \\(status 0\\):\nNumber 7, result 0\n")
  message(FATAL_ERROR "the smallest service of the guide did not write its object:\n${last_output}")
endif()
# Each example says which system and MainUnit it joined, and their ends leave the MainUnit nothing
# to warn of (its WARN and ERROR lines are part of the output).
foreach(service writer subscriber)
  if(NOT last_output MATCHES "${service} joined system [0-9a-f-]+ at MainUnit \"[^\"]*\" [0-9a-f-]+")
    message(FATAL_ERROR "the ${service} did not say which system and MainUnit it joined:\n${last_output}")
  endif()
endforeach()
if(last_output MATCHES "[0-9] (WARN|ERROR|FATAL) ")
  message(FATAL_ERROR "the MainUnit logged a warning or an error:\n${last_output}")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
