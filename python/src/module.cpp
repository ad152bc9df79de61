// module.cpp - the extension _filelib that the package filelib wraps: its
// types (table.cpp, index.cpp) and filelib.Error, the exception every
// failure of the library is raised as, with the library's code, the file
// concerned and the cause.
#include <pybind11/pybind11.h>

#include "filelib/filelib.hpp"
#include "index.h"
#include "table.h"

namespace py = pybind11;

namespace {

// The exception type, made once with the module.
PyObject *errorType = nullptr;

void raise(const filelib::Error &e) {
  py::object error = py::reinterpret_borrow<py::object>(errorType)(e.what());
  error.attr("code") = e.code();
  error.attr("file") = e.file().string();
  error.attr("cause") = std::string(TFERRTEXT(e.code()));
  PyErr_SetObject(errorType, error.ptr());
}

}  // namespace

PYBIND11_MODULE(_filelib, m) {
  m.doc() = "dBASE-style tables, memo files and NDX/NTX indexes (native part)";
  errorType = PyErr_NewExceptionWithDoc(
      "filelib.Error",
      "A failure of the library: code (its error code), file (the file concerned) and cause "
      "(what the code means).",
      PyExc_Exception, nullptr);
  if (errorType == nullptr) throw py::error_already_set();
  m.add_object("Error", py::reinterpret_borrow<py::object>(errorType));
  py::register_exception_translator([](std::exception_ptr thrown) {
    try {
      if (thrown) std::rethrow_exception(thrown);
    } catch (const filelib::Error &e) {
      raise(e);
    }
  });
  pyfilelib::bindTable(m);
  pyfilelib::bindIndex(m);
}
