# Fails when a survey kernel's sources include anything that could bring
# inline code shared with the rest of the program. The per-instruction-set
# kernel files are compiled with wider instructions than the rest; an
# inline function they compile could be the copy the linker keeps for the
# whole program, which would then fault on a processor without them. So
# they include only the intrinsics, headers of types, constants and
# concepts, the kernel's input and the engine's own .inc files.
#   cmake -DENGINE_DIR=src/engine -DCONSTANTS=src/model/pcg_constants.h -P kernel_includes.cmake
set(allowed_system immintrin.h cstdint cstddef concepts type_traits)
set(allowed_local kernel_input.h model/pcg_constants.h)

file(GLOB kernel_files "${ENGINE_DIR}/kernel_*.cpp")
file(GLOB inc_files "${ENGINE_DIR}/*.inc")
if(NOT kernel_files OR NOT inc_files)
  message(FATAL_ERROR "no kernel sources found in ${ENGINE_DIR}")
endif()
foreach(inc IN LISTS inc_files)
  get_filename_component(name "${inc}" NAME)
  list(APPEND allowed_local "${name}")
endforeach()

set(failures "")
foreach(source IN LISTS kernel_files inc_files ITEMS "${ENGINE_DIR}/kernel_input.h" "${CONSTANTS}")
  file(STRINGS "${source}" lines REGEX "^[ \t]*#[ \t]*include")
  foreach(line IN LISTS lines)
    if(line MATCHES "#[ \t]*include[ \t]*<([^>]+)>")
      set(header "${CMAKE_MATCH_1}")
      list(FIND allowed_system "${header}" found)
    elseif(line MATCHES "#[ \t]*include[ \t]*\"([^\"]+)\"")
      set(header "${CMAKE_MATCH_1}")
      list(FIND allowed_local "${header}" found)
    else()
      set(found -1)
    endif()
    if(found EQUAL -1)
      string(APPEND failures "\n  ${source}: ${line}")
    endif()
  endforeach()
endforeach()
if(failures)
  message(FATAL_ERROR "survey kernel sources include what they must not:${failures}")
endif()
