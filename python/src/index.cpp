// index.cpp - filelib.Index's native part: opening, creating over a table,
// rebuilding, seeking and walking the entries in key order both ways.  A
// walk is a Python iterator over a C++ iterator of the index; every step
// holds the library lock.
#include "index.h"

#include <datetime.h>

#include <cstdio>

#include "library_lock.h"
#include "table.h"

namespace pyfilelib {

namespace py = pybind11;

namespace {

// The key to seek for a Python value: the bytes of a str (the index's code
// page) or of bytes for character keys; a number, or a date as its day
// number, for numeric keys.
struct SoughtKey {
  bool numeric;
  std::string text;
  double number = 0;
};

SoughtKey soughtKey(const PyIndex &index, char keyType, const py::handle &value) {
  if (PyUnicode_Check(value.ptr()) || PyBytes_Check(value.ptr())) {
    if (keyType != 'C') throw py::type_error("a numeric index is sought by a number or a date");
    std::string text = PyUnicode_Check(value.ptr()) ? index.codec().encode(value.cast<py::str>())
                                                    : value.cast<std::string>();
    return SoughtKey{false, std::move(text)};
  }
  if (keyType == 'C') throw py::type_error("a character index is sought by a str or bytes");
  if (PyDateTimeAPI == nullptr) PyDateTime_IMPORT;
  if (PyDateTimeAPI != nullptr && PyDate_Check(value.ptr())) {
    // Date keys hold the day number the library gives a date.
    char text[16];
    std::snprintf(text, sizeof text, "%02d/%02d/%04d", PyDateTime_GET_MONTH(value.ptr()),
                  PyDateTime_GET_DAY(value.ptr()), PyDateTime_GET_YEAR(value.ptr()));
    return SoughtKey{true, {}, static_cast<double>(TFCHR2DATE(text))};
  }
  return SoughtKey{true, {}, value.cast<double>()};
}

bool sameKey(const SoughtKey &sought, const filelib::Entry &e) {
  if (sought.numeric) return filelib::key_number(e.key) == sought.number;
  return e.key.compare(0, sought.text.size(), sought.text) == 0;
}

// A walk over the entries of an index.
class Walk {
 public:
  Walk(py::object owner, PyIndex &index, filelib::IndexIterator at, bool reverse)
      : owner_(std::move(owner)), index_(index), at_(std::move(at)), reverse_(reverse) {}
  py::tuple next() {
    LibraryLock hold;
    const filelib::IndexIterator end = index_.index().end();
    if (done_ || at_ == end) throw py::stop_iteration();
    filelib::Entry entry = *at_;
    if (reverse_) {
      if (at_ == index_.index().begin()) {
        done_ = true;
      } else {
        --at_;
      }
    } else {
      ++at_;
    }
    return py::make_tuple(index_.keyValue(entry.key), entry.recno);
  }

 private:
  py::object owner_;  // keeps the index object alive
  PyIndex &index_;
  filelib::IndexIterator at_;
  bool reverse_;
  bool done_ = false;
};

}  // namespace

PyIndex::PyIndex(const std::filesystem::path &path, int codepage) : codec_(codepage, path) {
  LibraryLock hold;
  index_ = filelib::Index::open(path);
}

PyIndex::PyIndex(filelib::Index index, int codepage)
    : index_(std::move(index)), codec_(codepage, index_.path()) {}

PyIndex::~PyIndex() {
  LibraryLock hold;
  index_ = filelib::Index();
}

std::unique_ptr<PyIndex> PyIndex::create(const std::filesystem::path &path, PyTable &table,
                                         const std::string &expression, bool unique) {
  LibraryLock hold;
  filelib::Index index = filelib::Index::create(path, table.table(), expression, unique);
  index.rebuild(table.table());
  return std::make_unique<PyIndex>(std::move(index), table.codec().number());
}

void PyIndex::rebuild(PyTable &table) {
  LibraryLock hold;
  index_.rebuild(table.table());
}

void PyIndex::close() {
  LibraryLock hold;
  index_.close();
}

py::object PyIndex::keyValue(const std::string &key) const {
  if (index_.key_type() != 'C') return py::float_(filelib::key_number(key));
  std::size_t n = key.find_last_not_of(' ');
  return codec_.decode(std::string_view(key).substr(0, n == std::string::npos ? 0 : n + 1));
}

filelib::IndexIterator PyIndex::position(const py::handle &value, bool reverse) {
  if (value.is_none()) {
    if (!reverse || index_.begin() == index_.end()) return index_.begin();
    return std::prev(index_.end());
  }
  SoughtKey sought = soughtKey(*this, index_.key_type(), value);
  filelib::IndexIterator at = sought.numeric ? index_.seek(sought.number)
                                             : index_.seek(std::string_view(sought.text));
  if (!reverse) return at;
  // Backwards from the last entry of this key: past the entries equal to
  // it, then one step back.
  const filelib::IndexIterator end = index_.end();
  while (at != end && sameKey(sought, *at)) ++at;
  if (at == index_.begin()) return end;
  return std::prev(at);
}

py::object PyIndex::seek(const py::handle &value) {
  LibraryLock hold;
  filelib::IndexIterator at = position(value, false);
  if (at == index_.end()) return py::none();
  return py::int_(at->recno);
}

void bindIndex(py::module_ &m) {
  py::class_<Walk>(m, "_Walk")
      .def("__iter__", [](py::object self) { return self; })
      .def("__next__", &Walk::next);
  py::class_<PyIndex>(m, "Index")
      .def(py::init<const std::filesystem::path &, int>(), py::arg("path"), py::arg("codepage") = 0)
      .def_static("create", &PyIndex::create, py::arg("path"), py::arg("table"),
                  py::arg("expression"), py::arg("unique") = false)
      .def("rebuild", &PyIndex::rebuild, py::arg("table"))
      .def("close", &PyIndex::close)
      .def("seek", &PyIndex::seek, py::arg("value"))
      .def(
          "entries",
          [](py::object self, const py::object &start, bool reverse) {
            PyIndex &index = self.cast<PyIndex &>();
            LibraryLock hold;
            filelib::IndexIterator at = index.position(start, reverse);
            return Walk(self, index, std::move(at), reverse);
          },
          py::arg("start") = py::none(), py::arg("reverse") = false)
      .def("__iter__",
           [](py::object self) {
             PyIndex &index = self.cast<PyIndex &>();
             LibraryLock hold;
             return Walk(self, index, index.index().begin(), false);
           })
      .def("__reversed__",
           [](py::object self) {
             PyIndex &index = self.cast<PyIndex &>();
             LibraryLock hold;
             return Walk(self, index, index.position(py::none(), true), true);
           })
      .def("__enter__", [](py::object self) { return self; })
      .def("__exit__", [](PyIndex &index, py::args) { index.close(); })
      .def_property_readonly("closed", [](PyIndex &i) { return !i.index().is_open(); })
      .def_property_readonly("path", [](PyIndex &i) { return i.index().path().string(); })
      .def_property_readonly("codepage", [](PyIndex &i) { return i.codec().number(); })
      .def_property_readonly("expression",
                             [](PyIndex &i) {
                               LibraryLock hold;
                               return i.index().expression();
                             })
      .def_property_readonly("unique",
                             [](PyIndex &i) {
                               LibraryLock hold;
                               return i.index().unique();
                             })
      .def_property_readonly("key_length",
                             [](PyIndex &i) {
                               LibraryLock hold;
                               return i.index().key_length();
                             })
      .def_property_readonly("key_type", [](PyIndex &i) {
        LibraryLock hold;
        return std::string(1, i.index().key_type());
      });
}

}  // namespace pyfilelib
