# Installs the build into a fresh prefix, checks what the prefix holds, and
# builds and runs a program of another project against it.
#   cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DWORK_DIR=... -DCXX_COMPILER=...
#         -DCXX_FLAGS=... -DGENERATOR=... -P installed_tree.cmake
file(REMOVE_RECURSE "${WORK_DIR}")
set(prefix "${WORK_DIR}/prefix")

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${ARGN}\nfailed (${status}):\n${out}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

run("${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}")

foreach(installed IN ITEMS bin/netsize include/netsize/netsize.h share/man/man1/netsize.1
                           share/bash-completion/completions/netsize share/zsh/site-functions/_netsize)
  if(NOT EXISTS "${prefix}/${installed}")
    message(FATAL_ERROR "the prefix has no ${installed}")
  endif()
endforeach()
# One public header: the library's own headers stay in the build.
file(GLOB headers RELATIVE "${prefix}/include/netsize" "${prefix}/include/netsize/*")
if(NOT headers STREQUAL "netsize.h")
  message(FATAL_ERROR "the prefix's include/netsize holds ${headers}, not netsize.h alone")
endif()

run("${CMAKE_COMMAND}" -S "${SOURCE_DIR}/tests/install_consumer" -B "${WORK_DIR}/consumer" -G "${GENERATOR}"
    "-DCMAKE_PREFIX_PATH=${prefix}" "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}" "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}"
    -DCMAKE_BUILD_TYPE=Release)
run("${CMAKE_COMMAND}" --build "${WORK_DIR}/consumer")
run("${WORK_DIR}/consumer/consumer")
file(READ "${SOURCE_DIR}/tests/expected/reduced-report.md" expected)
if(NOT run_output STREQUAL expected)
  message(FATAL_ERROR "the consumer printed\n${run_output}\ninstead of\n${expected}")
endif()
run("${prefix}/bin/netsize" --version)
file(REMOVE_RECURSE "${WORK_DIR}")
