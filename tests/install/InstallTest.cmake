# Installs the built library, the MainUnit program and the type definitions into a temporary prefix,
# runs the installed program, then configures, builds and runs a small project outside this tree
# that finds the library with find_package(KessVaro) and starts a service on the installed types.
# Arguments: BUILD_DIR, SOURCE_DIR, WORK_DIR, CXX, GENERATOR, LINK_FLAGS.
include(${CMAKE_CURRENT_LIST_DIR}/InstallCommon.cmake)
install_into_work_dir()
foreach(file include/KessVaro/DDIMsg.h include/KessTools/Logger.h include/KessTypes/Binary16.h
        lib/cmake/KessVaro/KessVaroConfig.cmake lib/cmake/KessVaro/KessVaroConfigVersion.cmake
        bin/KessVaroMainUnit share/KessVaro/metadata/metadata.osd share/KessVaro/metadata/.metadata.osd.idx
        share/KessVaro/metadata/zim.osd share/KessVaro/KessVaro.types)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()

# The installed MainUnit program runs with no resources folder given: it finds the installed type
# definitions (none lie beside it) and keeps where it found them in its "mu.ini".
# The type list as a person reads it: types with their attributes' indices, names and data types.
file(READ ${prefix}/share/KessVaro/KessVaro.types types)
if(NOT types MATCHES "\ntype 330 Location1[^\n]*\n" OR NOT types MATCHES "\n +attr 4 Number UInt16")
  message(FATAL_ERROR "the installed type list does not name type 330 and its attribute 4:\n${types}")
endif()

run(sh ${SOURCE_DIR}/tests/install/run-installed-mainunit.sh ${prefix}/bin/KessVaroMainUnit ${WORK_DIR}/mainunit)
if(NOT last_output MATCHES "KessVaro MainUnit [^\n]* ready: " OR NOT last_output MATCHES "KessVaro MainUnit stopped \\(SIGTERM\\)")
  message(FATAL_ERROR "the installed MainUnit did not start and stop:\n${last_output}")
endif()
file(READ ${WORK_DIR}/mainunit/mu.ini ini)
file(REAL_PATH ${prefix} real_prefix)
string(FIND "${ini}" "\nResourcesPath=${real_prefix}/share/KessVaro/\n" at)
if(at EQUAL -1)
  message(FATAL_ERROR "the installed MainUnit took its types from elsewhere:\n${ini}")
endif()
run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/install/consumer -B ${WORK_DIR}/build -G ${GENERATOR}
    -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_PREFIX_PATH=${prefix} "-DCMAKE_EXE_LINKER_FLAGS=${LINK_FLAGS}")
run(${CMAKE_COMMAND} --build ${WORK_DIR}/build)
run(${WORK_DIR}/build/consumer)
if(NOT last_output MATCHES "^KessVaro [0-9]+\\.[0-9]+[^\n]*\noffline start 0\n")
  message(FATAL_ERROR "unexpected output of the outside program: ${last_output}")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
