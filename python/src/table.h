// table.h - the Python type behind filelib.Table: an open table, its
// records as dicts, its writers, and its columns (columns.cpp).
#ifndef PYTHON_SRC_TABLE_H
#define PYTHON_SRC_TABLE_H

#include <pybind11/pybind11.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "filelib/filelib.hpp"
#include "text.h"
#include "values.h"

namespace pyfilelib {

class PyIndex;

class PyTable {
 public:
  // mode "r" (read only), "r+" (read and write), "x" (create with `fields`,
  // recording `codepage` (0: none), refusing a table of that name, then
  // read and write) or "w" (the same, overwriting one).
  PyTable(const std::string &path, const std::string &mode, const pybind11::object &fields,
          bool decimals, int codepage);
  ~PyTable();
  PyTable(const PyTable &) = delete;
  PyTable &operator=(const PyTable &) = delete;

  void close();
  [[nodiscard]] bool closed() const { return !table_.is_open(); }
  [[nodiscard]] std::int64_t size();
  [[nodiscard]] pybind11::list fields() const;
  [[nodiscard]] std::string path() const { return table_.path().string(); }
  [[nodiscard]] const std::string &mode() const { return mode_; }
  [[nodiscard]] const Codec &codec() const { return *codec_; }

  // Record `recno` (1 to size()) as a dict, deleted or not.
  [[nodiscard]] pybind11::dict get(std::int64_t recno);
  [[nodiscard]] bool deleted(std::int64_t recno);
  // The next live record from `recno` on (its number and its dict), or
  // none past the last.
  [[nodiscard]] std::optional<std::pair<std::int64_t, pybind11::dict>> nextLive(std::int64_t recno);

  std::int64_t append(const pybind11::dict &values);
  void update(std::int64_t recno, const pybind11::dict &values);
  void erase(std::int64_t recno);
  void recall(std::int64_t recno);
  void pack();
  void attach(PyIndex &index);

  // The live records' fields (all, or those named) as arrays: see
  // columns.cpp.  `bytes` gives character fields as fixed-width bytes.
  [[nodiscard]] pybind11::tuple columns(const pybind11::object &names, bool bytes);

  filelib::Table &table() { return table_; }

 private:
  pybind11::dict toDict(const filelib::Record &record);
  void setFields(filelib::Record &record, const pybind11::dict &values);
  void checkRecno(std::int64_t recno);

  filelib::Table table_;
  std::string mode_;
  std::unique_ptr<Codec> codec_;  // made once the table is open
  ValueRules rules_;
  std::vector<pybind11::str> keys_;  // the field names, made once
  std::string scratch_;
};

void bindTable(pybind11::module_ &m);

}  // namespace pyfilelib

#endif  // PYTHON_SRC_TABLE_H
