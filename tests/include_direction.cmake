# Checks that the sources' includes follow the run's stages downwards: a
# file in src/<stage>/ may include the headers of its own stage and of the
# stages before it, never of a later one, so the tree reads in the order
# the data flow. Run as: cmake -DSOURCE_DIR=<repository> -P include_direction.cmake
set(stages system input model engine posterior sampling report calibration scaleup options api cli)

file(GLOB_RECURSE files RELATIVE "${SOURCE_DIR}/src" "${SOURCE_DIR}/src/*.cpp" "${SOURCE_DIR}/src/*.h"
  "${SOURCE_DIR}/src/*.inc")
set(faults "")
foreach(file IN LISTS files)
  string(REGEX MATCH "^[a-z]+" own "${file}")
  list(FIND stages "${own}" own_index)
  if(own_index EQUAL -1)
    string(APPEND faults "  src/${file}: not in a stage folder (${stages})\n")
    continue()
  endif()
  file(STRINGS "${SOURCE_DIR}/src/${file}" lines REGEX "^#include \"")
  foreach(line IN LISTS lines)
    string(REGEX MATCH "^#include \"([a-z_]+)/" _ "${line}")
    set(target "${CMAKE_MATCH_1}")
    if(target STREQUAL "" OR target STREQUAL "netsize" OR target STREQUAL "choose")
      continue()
    endif()
    list(FIND stages "${target}" target_index)
    if(target_index EQUAL -1)
      string(APPEND faults "  src/${file}: ${line}: not a stage\n")
    elseif(target_index GREATER own_index)
      string(APPEND faults "  src/${file}: ${line}: ${own} comes before ${target}\n")
    endif()
  endforeach()
endforeach()

# The public header stands alone: it includes only the standard library.
file(STRINGS "${SOURCE_DIR}/include/netsize/netsize.h" public_lines REGEX "^#include \"")
foreach(line IN LISTS public_lines)
  string(APPEND faults "  include/netsize/netsize.h: ${line}: the public header includes no private one\n")
endforeach()

if(faults)
  message(FATAL_ERROR "includes that run back up the stages (${stages}):\n${faults}")
endif()
