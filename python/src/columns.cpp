// columns.cpp - the live records of a table read field by field into NumPy
// arrays: numbers into int64 (no decimals, up to 18 digits) or float64 with
// a mask of the blank ones, dates into day numbers since 1970 (NaT when
// blank), logicals into bool with a mask of the unknown ones, text into
// arrays of str (None when blank) or of fixed-width bytes.  Records are read
// a chunk at a time with the interpreter lock given up; the str objects of
// a chunk are made afterwards, with it held.
#include <pybind11/numpy.h>

#include <cstring>
#include <limits>

#include "library_lock.h"
#include "table.h"
#include "text_cache.h"

namespace pyfilelib {

namespace py = pybind11;

namespace {

using namespace pybind11::literals;

constexpr std::int32_t kChunk = 16384;  // records read between two turns of the interpreter
constexpr int kWidestInteger = 18;      // digits that always fit an int64

enum class Kind { kText, kBytes, kInteger, kReal, kDate, kLogical };

// One column being filled: the final arrays and, for str columns, the texts
// of the current chunk.
struct Column {
  std::size_t position;
  const filelib::Field *field;
  Kind kind;
  py::array values;
  py::array mask;  // none for text and dates
  char *data = nullptr;
  bool *blank = nullptr;
  std::string arena;                // the chunk's texts, one after the other
  std::vector<std::uint32_t> ends;  // where each row's text ends in the arena
  bool promoted = false;            // made float64 while it was read
  TextCache texts;                  // str objects of texts seen before
};

Kind kindOf(const filelib::Field &f, bool bytes) {
  if (numericType(f.type))
    return f.decimals == 0 && f.width <= kWidestInteger ? Kind::kInteger : Kind::kReal;
  if (f.type == 'D') return Kind::kDate;
  if (f.type == 'L') return Kind::kLogical;
  return bytes && f.type != 'M' ? Kind::kBytes : Kind::kText;
}

py::array newArray(const py::module_ &np, const char *how, std::int64_t rows, py::object dtype) {
  return np.attr(how)(rows, "dtype"_a = dtype).cast<py::array>();
}

Column makeColumn(const py::module_ &np, std::size_t position, const filelib::Field &f, bool bytes,
                  std::int64_t rows) {
  Column c{position, &f, kindOf(f, bytes), {}, {}, nullptr, nullptr, {}, {}, false, {}};
  // The NumPy type of each kind's array (an object array starts as None
  // everywhere); bytes are as wide as the field.
  static const char *const kDtypes[] = {"object", "", "int64", "float64", "int64", "bool"};
  const std::string dtype = c.kind == Kind::kBytes ? "S" + std::to_string(f.width)
                                                   : kDtypes[static_cast<int>(c.kind)];
  c.values = newArray(np, c.kind == Kind::kText ? "empty" : "zeros", rows, py::str(dtype));
  c.data = static_cast<char *>(c.values.mutable_data());
  if (c.kind == Kind::kInteger || c.kind == Kind::kReal || c.kind == Kind::kLogical) {
    c.mask = newArray(np, "zeros", rows, py::str("bool"));
    c.blank = static_cast<bool *>(c.mask.mutable_data());
  }
  return c;
}

// Turns an int64 column into a float64 one in place, its first `rows` rows
// converted.
void toReal(Column &c, std::size_t rows) {
  for (std::size_t i = 0; i < rows; ++i) {
    std::int64_t whole;
    std::memcpy(&whole, c.data + i * sizeof whole, sizeof whole);
    const auto real = static_cast<double>(whole);
    std::memcpy(c.data + i * sizeof real, &real, sizeof real);
  }
  c.kind = Kind::kReal;
  c.promoted = true;
}

// Reads the field of one record into row `row` of its column (texts of str
// columns into the chunk's arena).  Runs without the interpreter lock.
void readCell(Column &c, const filelib::Record &record, std::int64_t row, std::string &text) {
  const filelib::ConstFieldRef field = record.field(c.position);
  field.get(text);
  const auto at = static_cast<std::size_t>(row);
  switch (c.kind) {
    case Kind::kText:
      c.arena += text;
      c.ends.push_back(static_cast<std::uint32_t>(c.arena.size()));
      break;
    case Kind::kBytes: {
      const auto width = static_cast<std::size_t>(c.field->width);
      std::memcpy(c.data + at * width, text.data(), std::min(text.size(), width));
      break;
    }
    case Kind::kInteger:
    case Kind::kReal:
      if (text.empty()) {
        c.blank[at] = true;
      } else if (c.kind == Kind::kReal) {
        reinterpret_cast<double *>(c.data)[at] = field.as<double>();
      } else {
        try {
          reinterpret_cast<std::int64_t *>(c.data)[at] = field.as<std::int64_t>();
        } catch (const filelib::Error &e) {
          // A field without decimals that holds a number that is not whole
          // (another program wrote it): the column becomes float64.
          if (e.code() != TFE_CPP_VALUE) throw;
          toReal(c, at);
          reinterpret_cast<double *>(c.data)[at] = field.as<double>();
        }
      }
      break;
    case Kind::kDate:
      reinterpret_cast<std::int64_t *>(c.data)[at] =
          text.empty() ? std::numeric_limits<std::int64_t>::min() : daysSinceEpoch(field);
      break;
    case Kind::kLogical:
      c.data[at] = text == "T";
      c.blank[at] = text != "T" && text != "F";
      break;
  }
}

// Makes the str objects of a chunk's texts, from row `first` on.
void makeTexts(Column &c, std::int64_t first, const Codec &codec) {
  auto **cells = reinterpret_cast<PyObject **>(c.data);
  std::uint32_t from = 0;
  for (std::size_t i = 0; i < c.ends.size(); ++i) {
    const std::uint32_t to = c.ends[i];
    PyObject *text = nullptr;
    if (to > from) {
      std::string_view bytes(c.arena.data() + from, to - from);
      text = c.texts.get(bytes, [&](std::string_view s) { return codec.decodeRaw(s); });
      if (text == nullptr) throw py::error_already_set();
    } else {
      text = Py_NewRef(Py_None);
    }
    PyObject *&cell = cells[static_cast<std::size_t>(first) + i];
    Py_XDECREF(cell);
    cell = text;
    from = to;
  }
  c.arena.clear();
  c.ends.clear();
}

// The positions of the fields named (any case), or of every field.
std::vector<std::size_t> positionsOf(filelib::Table &table, const py::object &names) {
  const std::vector<filelib::Field> &schema = table.fields();
  std::vector<std::size_t> out;
  if (names.is_none()) {
    for (std::size_t i = 0; i < schema.size(); ++i) out.push_back(i);
    return out;
  }
  const filelib::Record blank = table.blank();
  for (const py::handle &name : names) {
    // The C++ layer finds the field; its name is the schema's own string.
    const std::string &found = blank[name.cast<std::string>()].name();
    for (std::size_t i = 0; i < schema.size(); ++i)
      if (&schema[i].name == &found) out.push_back(i);
  }
  return out;
}

}  // namespace

py::tuple PyTable::columns(const py::object &names, bool bytes) {
  LibraryLock hold;
  py::module_ np = py::module_::import("numpy");
  const std::vector<std::size_t> positions = positionsOf(table_, names);
  // Record numbers are 64-bit: a table may hold up to 2^32 - 1 records.
  const std::int64_t records = table_.size();
  std::vector<Column> columns;
  columns.reserve(positions.size());
  for (std::size_t p : positions)
    columns.push_back(makeColumn(np, p, table_.fields()[p], bytes, records));
  py::array recnos = newArray(np, "zeros", records, py::str("int64"));
  auto *numbers = static_cast<std::int64_t *>(recnos.mutable_data());

  std::int64_t live = 0;
  for (std::int64_t first = 1; first <= records; first += kChunk) {
    const std::int64_t chunkStart = live;
    {
      py::gil_scoped_release reading;
      const std::int64_t last = std::min(records, first + kChunk - 1);
      for (std::int64_t recno = first; recno <= last; ++recno) {
        const filelib::Record record = table_.read(recno);
        if (record.deleted()) continue;
        numbers[live] = recno;
        for (Column &c : columns) readCell(c, record, live, scratch_);
        ++live;
      }
    }
    for (Column &c : columns)
      if (c.kind == Kind::kText) makeTexts(c, chunkStart, *codec_);
  }

  py::list out;
  for (Column &c : columns) {
    if (c.promoted) c.values = c.values.attr("view")("float64").cast<py::array>();
    out.append(py::make_tuple(c.field->name, std::string(1, c.field->type), c.values,
                              c.blank == nullptr ? py::object(py::none()) : c.mask));
  }
  return py::make_tuple(live, recnos, out);
}

}  // namespace pyfilelib
