# Checks that the C++ layer, the tool and the converter stand on the public
# surface only: their sources include no header of the library but the
# public ones (filelib/filelib.h, filelib/filelib.hpp), core/ascii.h (the
# one owner of case folding, header-only and free of state) and, in the C++
# layer, its own layer.h; and their objects use no symbol of the library's
# internal namespace.  What still reaches below is named in the exceptions,
# each with its reason.  Run as
#   cmake -DNM=nm -DSOURCE=<tree> -DOBJECTS=a.o;b.o -P public_surface.cmake
cmake_minimum_required(VERSION 3.20)

set(allowed_headers filelib/filelib.h filelib/filelib.hpp filelib/core/ascii.h)
# file:header pairs that still reach below the public headers.
set(header_exceptions
    # the fault build's hooks drive the system-call seam itself
    converter/hooks_faults.cpp:filelib/core/seam.h
    # the C++ CodePage wraps the foundation's converters (no C routine yet)
    filelib/cpp/text.cpp:filelib/core/codepage.h)
# Internal symbols the objects may still use, as name prefixes (the same
# code-page converters).
set(symbol_exceptions _ZN2tf8codepage _ZNK2tf8codepage)

file(GLOB_RECURSE sources RELATIVE ${SOURCE}
     ${SOURCE}/filelib/cpp/*.cpp ${SOURCE}/filelib/cpp/*.h
     ${SOURCE}/tool/*.cpp ${SOURCE}/tool/*.h
     ${SOURCE}/converter/*.cpp ${SOURCE}/converter/*.h)
foreach(source IN LISTS sources)
  file(STRINGS ${SOURCE}/${source} includes REGEX "^#include \"filelib/")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^#include \"([^\"]*)\".*" "\\1" header "${line}")
    if(header IN_LIST allowed_headers OR "${source}:${header}" IN_LIST header_exceptions)
      continue()
    endif()
    if(source MATCHES "^filelib/cpp/" AND header MATCHES "^filelib/cpp/")
      continue()
    endif()
    message(SEND_ERROR "public surface: ${source} includes the private header ${header}")
  endforeach()
endforeach()

foreach(object IN LISTS OBJECTS)
  execute_process(COMMAND ${NM} -u --format=just-symbols ${object}
                  OUTPUT_VARIABLE text COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX REPLACE "\n" ";" used "${text}")
  foreach(symbol IN LISTS used)
    # Names in namespace tf, also as a type's vtable, typeinfo or guard.
    if(NOT symbol MATCHES "^_Z[A-Z]*N[K]?2tf")
      continue()
    endif()
    set(excepted FALSE)
    foreach(prefix IN LISTS symbol_exceptions)
      string(FIND "${symbol}" "${prefix}" at)
      if(at EQUAL 0)
        set(excepted TRUE)
      endif()
    endforeach()
    if(NOT excepted)
      get_filename_component(name ${object} NAME)
      message(SEND_ERROR "public surface: ${name} uses the internal ${symbol}")
    endif()
  endforeach()
endforeach()
