# Install.cmake - what `cmake --install` puts where, and the Debian package.
#
#   bin/renovo                               the converter (converter/)
#   bin/dbftool                              the file tool (tool/)
#   include/filelib/filelib.h                the library's one public header
#   include/filelib/filelib.hpp              its C++ layer
#   lib/libfilelib.a                         the static library
#   lib/cmake/filelib/                       CMake package: find_package(filelib)
#                                            gives the target filelib::filelib
#   lib/pkgconfig/filelib.pc                 pkg-config --cflags --libs filelib
#   lib/filelib_dbf.so                       the SQL extension (sqlite/): sqlite3's
#                                            .load gives the virtual table dbf
#   share/man/man1/renovo.1.gz               the manual pages
#   share/man/man1/dbftool.1.gz
#   share/doc/filelib/                       README.md, copyright, the guides of docs/
#
# `cpack -G DEB` in the build directory makes filelib_<version>_<arch>.deb of
# the same files under /usr; its dependencies come from dpkg-shlibdeps on
# the installed binary, not from a hand-written list.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(FILELIB_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/filelib)

# The archive holds C++ code: a program in C that links the installed
# library needs the C++ run-time too (g++ would add it, cc does not).
target_link_libraries(filelib INTERFACE $<INSTALL_INTERFACE:stdc++>)
install(TARGETS filelib EXPORT filelibTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/filelib/filelib.h ${PROJECT_SOURCE_DIR}/filelib/filelib.hpp
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/filelib)
install(EXPORT filelibTargets NAMESPACE filelib:: DESTINATION ${FILELIB_CMAKE_DIR})

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/filelibConfig.cmake.in
  ${PROJECT_BINARY_DIR}/filelibConfig.cmake INSTALL_DESTINATION ${FILELIB_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/filelibConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/filelibConfig.cmake
              ${PROJECT_BINARY_DIR}/filelibConfigVersion.cmake
        DESTINATION ${FILELIB_CMAKE_DIR})

# The pkg-config file names the prefix it is installed under, which is known
# only when installing (`cmake --install --prefix`, or /usr inside cpack), so
# it is written then.
set(FILELIB_PC ${PROJECT_BINARY_DIR}/filelib.pc)
install(CODE "
  set(FILELIB_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  set(FILELIB_PC_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
  set(FILELIB_PC_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
  set(FILELIB_PC_VERSION \"${PROJECT_VERSION}\")
  configure_file(\"${CMAKE_CURRENT_LIST_DIR}/filelib.pc.in\" \"${FILELIB_PC}\" @ONLY)
")
install(FILES ${FILELIB_PC} DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# Manual pages are installed compressed, as Debian's policy wants them.
foreach(page renovo dbftool)
  set(page_gz ${PROJECT_BINARY_DIR}/${page}.1.gz)
  add_custom_command(OUTPUT ${page_gz}
    COMMAND gzip -9 -n -c ${PROJECT_SOURCE_DIR}/docs/${page}.1 > ${page_gz}
    DEPENDS ${PROJECT_SOURCE_DIR}/docs/${page}.1 VERBATIM)
  add_custom_target(${page}_man ALL DEPENDS ${page_gz})
  install(FILES ${page_gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
# Every guide of docs/ (the reference's main page is for Doxygen only).
file(GLOB FILELIB_GUIDES ${PROJECT_SOURCE_DIR}/docs/*.md)
list(REMOVE_ITEM FILELIB_GUIDES ${PROJECT_SOURCE_DIR}/docs/mainpage.md)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/docs/copyright ${FILELIB_GUIDES}
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/filelib)

# The Debian package.
set(CPACK_PACKAGE_NAME filelib)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Harbourlight Door Works")
set(CPACK_PACKAGE_CONTACT "renovo developer <dev@renovo.local>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "dBASE-style table and NDX/NTX index file library, and the renovo converter")
set(CPACK_PACKAGE_DESCRIPTION
    "filelib reads and writes dBASE-style table files (with memo files) and\n\
B+-tree index files in the NDX and NTX formats; this package holds its\n\
static library, header, CMake package and pkg-config file.  renovo, built\n\
on it, converts a Dialbook door's listing database from release 1.6.8 to\n\
release 1.8.0 in place; dbftool looks into, checks, repairs and moves\n\
data in and out of these files; filelib_dbf.so, loaded into sqlite3,\n\
queries and changes a table through its indexes in SQL.")
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
# What building against the static library takes (renovo needs none of it).
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "g++, pkgconf, cmake, sqlite3")
set(CPACK_STRIP_FILES ON)
# With the Python module (python/, FILELIB_PYTHON_MODULE or the test build)
# the module goes into a package of its own, python3-filelib, as Debian
# packs the modules of its Python: it needs that Python's minor version
# (the extension's ABI) and NumPy, and suggests pandas.
if(TARGET _filelib)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL Unspecified python)
  set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_NAME filelib)
  set(CPACK_DEBIAN_UNSPECIFIED_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-filelib)
  set(CPACK_DEBIAN_PYTHON_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
  math(EXPR filelib_python_next "${FILELIB_PYTHON_MINOR} + 1")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
      "python3 (>= ${FILELIB_PYTHON_MAJOR}.${FILELIB_PYTHON_MINOR}), python3 (<< ${FILELIB_PYTHON_MAJOR}.${filelib_python_next}), python3-numpy")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SUGGESTS "python3-pandas")
  # Each package's long description (the synopsis is the summary above).
  set(CPACK_DEBIAN_UNSPECIFIED_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
  set(CPACK_DEBIAN_PYTHON_DESCRIPTION
      "The Python 3 module filelib: `import filelib` reads and writes\n\
dBASE-style tables, their memo files and their NDX and NTX indexes from\n\
Python, and reads the records of a table into NumPy arrays or a pandas\n\
DataFrame.")
endif()
include(CPack)

if(FILELIB_TESTS)
  add_subdirectory(${PROJECT_SOURCE_DIR}/docs ${PROJECT_BINARY_DIR}/docs)
endif()
