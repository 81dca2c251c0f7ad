# Compile units of several sources each (tools/batch_source.py: each source in
# a namespace of its own, includes hoisted), so that the headers they share
# are read and their templates made once per unit instead of once per file.
#
# trevan_batch_units(VAR NAME SIZE SOURCES file... [RENAME NAME=PATTERN...])
# sets VAR to the units, ${CMAKE_CURRENT_BINARY_DIR}/batches/NAME_<n>.cpp,
# of at most SIZE sources each, in the order given. RENAME gives a name of C
# linkage that every source defines another name in its unit (PATTERN's
# {stem} is the source's file name without folder and extension).
# TREVAN_TEST_BATCH is the size the test programs and the fuzz replay use;
# 1 compiles every file alone.
set(TREVAN_TEST_BATCH 8 CACHE STRING "Test files and fuzz targets compiled as one unit")
find_package(Python3 REQUIRED COMPONENTS Interpreter)
function(trevan_batch_units var name size)
  cmake_parse_arguments(PARSE_ARGV 3 arg "" "" "SOURCES;RENAME")
  if(size LESS 1)
    set(size 1)
  endif()
  set(renames "")
  foreach(rename ${arg_RENAME})
    list(APPEND renames --rename ${rename})
  endforeach()
  set(units "")
  list(LENGTH arg_SOURCES count)
  set(first 0)
  set(number 0)
  while(first LESS count)
    math(EXPR last "${first} + ${size} - 1")
    if(last GREATER_EQUAL count)
      math(EXPR last "${count} - 1")
    endif()
    set(members "")
    foreach(i RANGE ${first} ${last})
      list(GET arg_SOURCES ${i} member)
      list(APPEND members ${member})
    endforeach()
    set(unit ${CMAKE_CURRENT_BINARY_DIR}/batches/${name}_${number}.cpp)
    add_custom_command(OUTPUT ${unit}
      COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/batch_source.py -o ${unit} ${renames} ${members}
      DEPENDS ${members} ${CMAKE_SOURCE_DIR}/tools/batch_source.py
      COMMENT "Batching ${name} ${number}"
      VERBATIM)
    list(APPEND units ${unit})
    math(EXPR first "${last} + 1")
    math(EXPR number "${number} + 1")
  endwhile()
  set(${var} ${units} PARENT_SCOPE)
endfunction()
