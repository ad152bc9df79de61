# Checks that the library's calls point down: the objects of the foundation
# (CORE) use no symbol that a layer above defines; the table and index
# layers (TABLE, INDEX) do not use each other; the key expressions (EXPR)
# read fields through the table layer and use nothing of the index layer,
# which uses nothing of them; and only the rebuild (REINDEX), a table-to-
# index job, uses both.  Run as
#   cmake -DNM=nm -DCORE=a.o;b.o -DTABLE=... -DEXPR=... -DINDEX=...
#         -DREINDEX=... -P layering.cmake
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
symbols("${EXPR}" expr_defined expr_used)
symbols("${REINDEX}" reindex_defined reindex_used)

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

foreach(above table expr index reindex)
  forbid(core "${core_used}" ${above} "${${above}_defined}")
endforeach()
foreach(above expr index reindex)
  forbid(table "${table_used}" ${above} "${${above}_defined}")
endforeach()
foreach(beside table expr reindex)
  forbid(index "${index_used}" ${beside} "${${beside}_defined}")
endforeach()
forbid(expr "${expr_used}" index "${index_defined}")
forbid(expr "${expr_used}" reindex "${reindex_defined}")
