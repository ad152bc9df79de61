# readme_example.cmake - fails when an example the README shows is not the
# file under examples/ to the byte (boards.cpp is the program the install
# test builds; notes.cpp and lookup.cpp the ones the table and index tests
# build and run).
#   cmake -DREADME=README.md -DEXAMPLE=examples/boards.cpp -P readme_example.cmake
file(READ ${README} readme)
file(READ ${EXAMPLE} example)
get_filename_component(example_name ${EXAMPLE} NAME)
set(begin "<!-- example: begin (examples/${example_name}) -->\n```cpp\n")
set(end "```\n<!-- example: end -->")
string(FIND "${readme}" "${begin}" from)
if(from LESS 0)
  message(FATAL_ERROR "${README} lacks the example between the lines\n${begin}...\n${end}")
endif()
string(LENGTH "${begin}" skip)
math(EXPR from "${from} + ${skip}")
string(SUBSTRING "${readme}" ${from} -1 rest)
string(FIND "${rest}" "${end}" length)
if(length LESS 0)
  message(FATAL_ERROR "${README} lacks the example between the lines\n${begin}...\n${end}")
endif()
string(SUBSTRING "${rest}" 0 ${length} shown)
if(NOT shown STREQUAL example)
  message(FATAL_ERROR "the example in ${README} differs from ${EXAMPLE}; paste the file there")
endif()
