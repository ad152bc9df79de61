# Checks that the library's calls point down: the objects of the foundation
# (CORE) use no symbol that the table or index layer (TABLE, INDEX) defines,
# and neither of those two layers uses a symbol the other defines.  Run as
#   cmake -DNM=nm -DCORE=a.o;b.o -DTABLE=... -DINDEX=... -P layering.cmake
# (the object lists are those of the filelib_<layer> targets).
cmake_minimum_required(VERSION 3.20)

# Symbols that the objects in `objects` define (out_defined) or use without
# defining (out_used).
function(symbols objects out_defined out_used)
  set(defined)
  set(used)
  foreach(object IN LISTS objects)
    execute_process(COMMAND ${NM} -g --defined-only --format=just-symbols ${object}
                    OUTPUT_VARIABLE text COMMAND_ERROR_IS_FATAL ANY)
    string(REGEX REPLACE "\n" ";" lines "${text}")
    list(APPEND defined ${lines})
    execute_process(COMMAND ${NM} -u --format=just-symbols ${object}
                    OUTPUT_VARIABLE text COMMAND_ERROR_IS_FATAL ANY)
    string(REGEX REPLACE "\n" ";" lines "${text}")
    list(APPEND used ${lines})
  endforeach()
  list(REMOVE_ITEM defined "")
  list(REMOVE_ITEM used "")
  set(${out_defined} ${defined} PARENT_SCOPE)
  set(${out_used} ${used} PARENT_SCOPE)
endfunction()

symbols("${CORE}" core_defined core_used)
symbols("${TABLE}" table_defined table_used)
symbols("${INDEX}" index_defined index_used)

# Reports every symbol of `used` (by layer `user`) that `owner` defines.
function(forbid user used owner defined)
  set(bad ${used})
  list(REMOVE_DUPLICATES bad)
  foreach(symbol IN LISTS bad)
    if(symbol IN_LIST defined)
      message(SEND_ERROR "layering: the ${user} layer uses ${symbol} of the ${owner} layer")
    endif()
  endforeach()
endfunction()

forbid(core "${core_used}" table "${table_defined}")
forbid(core "${core_used}" index "${index_defined}")
forbid(table "${table_used}" index "${index_defined}")
forbid(index "${index_used}" table "${table_defined}")
