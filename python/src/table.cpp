// table.cpp - filelib.Table's native part: opening and creating a table in
// a mode, its records as dicts (by number, and the live ones in order), and
// appending, updating, deleting, recalling and packing them.  Every call
// holds the library lock.
#include "table.h"

#include <pybind11/stl.h>

#include "index.h"
#include "library_lock.h"

namespace pyfilelib {

namespace py = pybind11;

namespace {

// Sets a setting of the library (TfFileMode, TfCodePage) for one call and
// puts it back.
template <class T>
class SettingGuard {
 public:
  SettingGuard(T &setting, T value) : setting_(setting), saved_(setting) { setting = value; }
  ~SettingGuard() { setting_ = saved_; }
  SettingGuard(const SettingGuard &) = delete;
  SettingGuard &operator=(const SettingGuard &) = delete;

 private:
  T &setting_;
  T saved_;
};

std::vector<filelib::Field> schemaOf(const py::object &fields) {
  std::vector<filelib::Field> schema;
  for (const py::handle &item : fields) {
    auto row = item.cast<py::sequence>();
    if (row.size() < 3 || row.size() > 4)
      throw py::value_error("a field is (name, type, width[, decimals])");
    auto type = row[1].cast<std::string>();
    if (type.size() != 1) throw py::value_error("a field's type is one letter");
    schema.push_back(filelib::Field{row[0].cast<std::string>(), type[0], row[2].cast<int>(),
                                    row.size() == 4 ? row[3].cast<int>() : 0});
  }
  return schema;
}

filelib::Table openTable(const std::string &path, const std::string &mode, const py::object &fields,
                         int codepage) {
  if (mode == "w" || mode == "x") {
    if (fields.is_none())
      throw py::value_error("mode \"" + mode + "\" creates a table: give its fields");
    SettingGuard<LngT> page(TfCodePage, codepage);
    return filelib::Table::create(path, schemaOf(fields), mode == "w");
  }
  if (codepage != 0) throw py::value_error("a code page is given only to create (\"w\", \"x\")");
  if (!fields.is_none()) throw py::value_error("fields are given only to create (\"w\", \"x\")");
  if (mode == "r+") return filelib::Table::open(path);
  if (mode != "r")
    throw py::value_error("mode is \"r\", \"r+\", \"w\" or \"x\", not \"" + mode + "\"");
  SettingGuard<WrdT> readOnly(TfFileMode, TF_MODE_RDONLY | TF_MODE_BINARY);
  filelib::Table table = filelib::Table::open(path);
  // Nothing writes the file through this handle: reads can come a window
  // at a time.
  if (TFBUFFER(table.handle(), TF_BUFFER_READAHEAD) < 0)
    throw filelib::Error(TfErr, table.path(), "reading ahead");
  return table;
}

}  // namespace

PyTable::PyTable(const std::string &path, const std::string &mode, const py::object &fields,
                 bool decimals, int codepage)
    : mode_(mode), rules_{nullptr, decimals} {
  LibraryLock hold;
  table_ = openTable(path, mode, fields, codepage);
  codec_ = std::make_unique<Codec>(table_.codepage(), table_.path());
  rules_.codec = codec_.get();
  for (const filelib::Field &f : table_.fields()) keys_.emplace_back(f.name);
}

PyTable::~PyTable() {
  LibraryLock hold;
  table_ = filelib::Table();
}

void PyTable::close() {
  LibraryLock hold;
  table_.close();
}

std::int64_t PyTable::size() {
  LibraryLock hold;
  return table_.size();
}

py::list PyTable::fields() const {
  py::list out;
  for (const filelib::Field &f : table_.fields())
    out.append(py::make_tuple(f.name, std::string(1, f.type), f.width, f.decimals));
  return out;
}

void PyTable::checkRecno(std::int64_t recno) {
  if (recno < 1 || recno > table_.size())
    throw py::index_error("no record " + std::to_string(recno) + " in " + path());
}

py::dict PyTable::toDict(const filelib::Record &record) {
  py::dict out;
  const std::vector<filelib::Field> &schema = table_.fields();
  for (std::size_t i = 0; i < schema.size(); ++i)
    out[keys_[i]] = readValue(record.field(i), schema[i], rules_, scratch_);
  return out;
}

py::dict PyTable::get(std::int64_t recno) {
  LibraryLock hold;
  checkRecno(recno);
  return toDict(table_.read(recno));
}

bool PyTable::deleted(std::int64_t recno) {
  LibraryLock hold;
  checkRecno(recno);
  return table_.read(recno).deleted();
}

std::optional<std::pair<std::int64_t, py::dict>> PyTable::nextLive(std::int64_t recno) {
  LibraryLock hold;
  if (!table_.is_open()) throw filelib::Error(TFE_DREAD_HANDLE, {}, "the table is closed");
  const std::int64_t last = table_.size();
  for (; recno <= last; ++recno) {
    filelib::Record record = table_.read(recno);
    if (!record.deleted()) return std::make_pair(recno, toDict(record));
  }
  return std::nullopt;
}

void PyTable::setFields(filelib::Record &record, const py::dict &values) {
  for (auto [name, value] : values) writeValue(record[name.cast<std::string>()], value);
}

std::int64_t PyTable::append(const py::dict &values) {
  LibraryLock hold;
  filelib::Record record = table_.blank();
  setFields(record, values);
  return table_.append(record);
}

void PyTable::update(std::int64_t recno, const py::dict &values) {
  LibraryLock hold;
  checkRecno(recno);
  filelib::Record record = table_.read(recno);
  setFields(record, values);
  table_.write(recno, record);
}

void PyTable::erase(std::int64_t recno) {
  LibraryLock hold;
  table_.erase(recno);
}

void PyTable::recall(std::int64_t recno) {
  LibraryLock hold;
  table_.recall(recno);
}

void PyTable::pack() {
  LibraryLock hold;
  table_.pack();
}

void PyTable::attach(PyIndex &index) {
  LibraryLock hold;
  table_.attach(index.index());
  index.setCodePage(codec_->number());
}

void bindTable(py::module_ &m) {
  py::class_<PyTable>(m, "Table")
      .def(py::init<const std::string &, const std::string &, const py::object &, bool, int>(),
           py::arg("path"), py::arg("mode") = "r", py::arg("fields") = py::none(),
           py::arg("decimals") = false, py::arg("codepage") = 0)
      .def("close", &PyTable::close)
      .def_property_readonly("closed", &PyTable::closed)
      .def_property_readonly("path", &PyTable::path)
      .def_property_readonly("mode", &PyTable::mode)
      .def_property_readonly("codepage", [](const PyTable &t) { return t.codec().number(); })
      .def("__len__", &PyTable::size)
      .def("_fields", &PyTable::fields)
      .def("__getitem__", &PyTable::get, py::arg("recno"))
      .def("deleted", &PyTable::deleted, py::arg("recno"))
      .def("_next_live", &PyTable::nextLive, py::arg("recno"))
      .def("append", &PyTable::append, py::arg("values"))
      .def("update", &PyTable::update, py::arg("recno"), py::arg("values"))
      .def("delete", &PyTable::erase, py::arg("recno"))
      .def("recall", &PyTable::recall, py::arg("recno"))
      .def("pack", &PyTable::pack)
      .def("attach", &PyTable::attach, py::arg("index"), py::keep_alive<1, 2>())
      .def("_columns", &PyTable::columns, py::arg("fields"), py::arg("bytes"));
}

}  // namespace pyfilelib
