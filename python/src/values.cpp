// values.cpp - reading one field into a Python object and setting one from
// a Python object (see values.h).  The field's text and its typed value
// come from the C++ layer, which owns what each type holds.
#include "values.h"

#include <datetime.h>

#include <chrono>

namespace pyfilelib {

namespace py = pybind11;

namespace {

// The datetime C API, imported once for this file.
void importDatetime() {
  if (PyDateTimeAPI == nullptr) {
    PyDateTime_IMPORT;
    if (PyDateTimeAPI == nullptr) throw py::error_already_set();
  }
}

py::object number(const filelib::ConstFieldRef &field, const filelib::Field &schema,
                  const ValueRules &rules, const std::string &text) {
  if (schema.decimals > 0) {
    if (rules.decimals) {
      static py::object decimal = py::module_::import("decimal").attr("Decimal");
      return decimal(py::str(text));
    }
    return py::float_(field.as<double>());
  }
  try {
    return py::int_(field.as<std::int64_t>());
  } catch (const filelib::Error &e) {
    // A number of a field without decimals that is not whole (written by
    // another program) still is a number.
    if (e.code() != TFE_CPP_VALUE) throw;
    return py::float_(field.as<double>());
  }
}

}  // namespace

std::int64_t daysSinceEpoch(const filelib::ConstFieldRef &field) {
  auto day = field.as<std::chrono::year_month_day>();
  return std::chrono::sys_days(day).time_since_epoch().count();
}

py::object readValue(const filelib::ConstFieldRef &field, const filelib::Field &schema,
                     const ValueRules &rules, std::string &scratch) {
  field.get(scratch);
  switch (schema.type) {
    case 'L':
      if (scratch == "T") return py::bool_(true);
      if (scratch == "F") return py::bool_(false);
      return py::none();
    case 'D': {
      if (scratch.empty()) return py::none();
      importDatetime();
      auto day = field.as<std::chrono::year_month_day>();
      PyObject *date = PyDate_FromDate(static_cast<int>(day.year()),
                                       static_cast<int>(static_cast<unsigned>(day.month())),
                                       static_cast<int>(static_cast<unsigned>(day.day())));
      if (date == nullptr) throw py::error_already_set();
      return py::reinterpret_steal<py::object>(date);
    }
    default:
      break;
  }
  if (scratch.empty()) return py::none();
  if (numericType(schema.type)) return number(field, schema, rules, scratch);
  return rules.codec->decode(scratch);
}

void writeValue(filelib::FieldRef field, const py::handle &value) {
  if (value.is_none()) {
    field = field.type() == 'L' ? "?" : "";
  } else if (PyBool_Check(value.ptr())) {
    field = value.cast<bool>();
  } else if (PyLong_Check(value.ptr())) {
    field = value.cast<std::int64_t>();
  } else if (PyFloat_Check(value.ptr())) {
    field = value.cast<double>();
  } else if (PyUnicode_Check(value.ptr())) {
    Py_ssize_t size = 0;
    const char *utf8 = PyUnicode_AsUTF8AndSize(value.ptr(), &size);
    if (utf8 == nullptr) throw py::error_already_set();
    field.set_text(std::string_view(utf8, static_cast<std::size_t>(size)));
  } else if (PyBytes_Check(value.ptr())) {
    field = std::string_view(value.cast<std::string>());
  } else {
    importDatetime();
    static py::object decimal = py::module_::import("decimal").attr("Decimal");
    if (PyDate_Check(value.ptr())) {
      // A datetime is a date too: its day is stored.
      std::chrono::year_month_day day{
          std::chrono::year(PyDateTime_GET_YEAR(value.ptr())),
          std::chrono::month(static_cast<unsigned>(PyDateTime_GET_MONTH(value.ptr()))),
          std::chrono::day(static_cast<unsigned>(PyDateTime_GET_DAY(value.ptr())))};
      field = day;
    } else if (py::isinstance(value, decimal)) {
      // Fixed-point notation: the stored form has no exponent.
      field =
          py::str(py::module_::import("builtins").attr("format")(value, "f")).cast<std::string>();
    } else {
      throw py::type_error(
          "field " + field.name() + ": no value of type " +
          py::str(py::type::handle_of(value).attr("__name__")).cast<std::string>());
    }
  }
}

}  // namespace pyfilelib
