// values.h - one field's value as a Python object and back, through the
// C++ layer's fields: text as str of the table's code page, numbers as int
// (no decimals) or float (or decimal.Decimal when asked for), dates as
// datetime.date, logicals as bool, None for a blank field of any type.
#ifndef PYTHON_SRC_VALUES_H
#define PYTHON_SRC_VALUES_H

#include <pybind11/pybind11.h>

#include <string>

#include "filelib/filelib.hpp"
#include "text.h"

namespace pyfilelib {

// How the values of one table are read.
struct ValueRules {
  const Codec *codec;
  bool decimals;  // numbers with decimals as decimal.Decimal, else float
};

// The value of `field`; `scratch` is storage reused between calls.
pybind11::object readValue(const filelib::ConstFieldRef &field, const filelib::Field &schema,
                           const ValueRules &rules, std::string &scratch);

// Sets `field` from a Python value: None blanks it; str (encoded into the
// table's code page) and bytes are taken as the field's text; bool, int,
// float, decimal.Decimal and datetime.date as the values of their types.
void writeValue(filelib::FieldRef field, const pybind11::handle &value);

// Whether a field of this type holds numbers.
inline bool numericType(char type) { return type == 'N' || type == 'F'; }

// The day number since 1970-01-01 of "YYYYMMDD" as a D field reads.
std::int64_t daysSinceEpoch(const filelib::ConstFieldRef &field);

}  // namespace pyfilelib

#endif  // PYTHON_SRC_VALUES_H
