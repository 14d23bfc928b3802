# Writes a module-definition file that exports every stdcall JNI function of
# the given objects under its decorated name (_Java_..@N, which HotSpot looks
# up on 32-bit Windows) and its plain name.
# Called as: cmake -DNM=... -DOUT=... -DLIBRARY=... -DOBJECTS="a.obj;b.obj" -P make_def.cmake
execute_process(COMMAND ${NM} --defined-only -g ${OBJECTS}
                OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${OBJECTS}")
endif()
string(REGEX MATCHALL "[ \t]T[ \t]+_Java_[A-Za-z0-9_]+@[0-9]+" hits "${symbols}")
set(lines "LIBRARY ${LIBRARY}\nEXPORTS\n")
foreach(hit IN LISTS hits)
  string(REGEX REPLACE ".*T[ \t]+_" "" decorated "${hit}")   # Java_x_y@N
  string(REGEX REPLACE "@[0-9]+$" "" plain "${decorated}")
  string(APPEND lines "  _${decorated} = ${decorated}\n  ${plain} = ${decorated}\n")
endforeach()
file(WRITE "${OUT}.tmp" "${lines}")
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different "${OUT}.tmp" "${OUT}")
