// index.h - the Python type behind filelib.Index: an open index, its
// entries in key order both ways, a seek by key, its creation over a
// table and its rebuild.
#ifndef PYTHON_SRC_INDEX_H
#define PYTHON_SRC_INDEX_H

#include <pybind11/pybind11.h>
#include <pybind11/stl/filesystem.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "filelib/filelib.hpp"
#include "text.h"

namespace pyfilelib {

class PyTable;

class PyIndex {
 public:
  // `codepage`: that of the table the keys come from (0: CP437).
  PyIndex(const std::filesystem::path &path, int codepage);
  PyIndex(filelib::Index index, int codepage);
  ~PyIndex();
  PyIndex(const PyIndex &) = delete;
  PyIndex &operator=(const PyIndex &) = delete;

  // Creates the index `path` of `table` under `expression` and fills it
  // from the table's records.
  static std::unique_ptr<PyIndex> create(const std::filesystem::path &path, PyTable &table,
                                         const std::string &expression, bool unique);
  void rebuild(PyTable &table);
  void close();

  // The record number of the first entry whose key is not before `value`
  // (a str compared over its length, a number, a date), or None.
  [[nodiscard]] pybind11::object seek(const pybind11::handle &value);
  // The entries (key, recno) from `start` (None: the first, or the last
  // when `reverse`) in key order, or backwards.
  [[nodiscard]] pybind11::iterator entries(const pybind11::object &start, bool reverse);

  [[nodiscard]] pybind11::object keyValue(const std::string &key) const;
  [[nodiscard]] filelib::IndexIterator position(const pybind11::handle &value, bool reverse);
  filelib::Index &index() { return index_; }
  [[nodiscard]] const Codec &codec() const { return codec_; }
  // Keys are texts of this code page from now on (a table's, attached).
  void setCodePage(int codepage) { codec_ = Codec(codepage, index_.path()); }

 private:
  filelib::Index index_;
  Codec codec_;
};

void bindIndex(pybind11::module_ &m);

}  // namespace pyfilelib

#endif  // PYTHON_SRC_INDEX_H
