# readme_example.cmake - fails when the example the README shows is not
# examples/boards.cpp to the byte (the program the install test builds).
#   cmake -DREADME=README.md -DEXAMPLE=examples/boards.cpp -P readme_example.cmake
file(READ ${README} readme)
file(READ ${EXAMPLE} example)
set(begin "<!-- example: begin (examples/boards.cpp) -->\n```cpp\n")
set(end "```\n<!-- example: end -->")
string(FIND "${readme}" "${begin}" from)
string(FIND "${readme}" "${end}" to)
if(from LESS 0 OR to LESS 0)
  message(FATAL_ERROR "${README} lacks the example between the lines\n${begin}...\n${end}")
endif()
string(LENGTH "${begin}" skip)
math(EXPR from "${from} + ${skip}")
math(EXPR length "${to} - ${from}")
string(SUBSTRING "${readme}" ${from} ${length} shown)
if(NOT shown STREQUAL example)
  message(FATAL_ERROR "the example in ${README} differs from ${EXAMPLE}; paste the file there")
endif()
