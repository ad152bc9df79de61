// values.cpp - field values as SQL values and back.  Reading: C and M text
// decoded from the table's code page to UTF-8 (text holding a byte the code
// page does not define reads as a BLOB of the bytes as stored), N and F as
// INTEGER when the field has no decimals and the value is whole, else
// REAL, D as 'YYYY-MM-DD', L as 1 or 0; a field holding no value (blanks,
// no memo or an empty one, a logical neither true nor false: the texts ""
// and "?" of the field) is NULL.  Writing takes the same forms (for N and F
// any number or decimal text, for L also 'T', 'F', 'Y', 'N'); NULL blanks
// the field.  The library checks every value as it is stored.
#include <cmath>

#include "sqlite/vtab.h"

namespace dbfsql {

namespace {

void resultText(sqlite3_context *ctx, const std::string &text) {
  sqlite3_result_text(ctx, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

// Stored text as UTF-8, or as a BLOB of its bytes when it does not decode.
void resultStored(sqlite3_context *ctx, const VTable &vt, std::string_view stored) {
  thread_local std::string utf8;
  if (vt.codepage.decode(stored, utf8))
    resultText(ctx, utf8);
  else
    sqlite3_result_blob(ctx, stored.data(), static_cast<int>(stored.size()), SQLITE_TRANSIENT);
}

// A whole double in the range of 64-bit integers as INTEGER, else REAL.
void resultNumber(sqlite3_context *ctx, double value, bool wholeAsInteger) {
  if (wholeAsInteger && value == std::trunc(value) && std::fabs(value) < 9223372036854775808.0)
    sqlite3_result_int64(ctx, static_cast<sqlite3_int64>(value));
  else
    sqlite3_result_double(ctx, value);
}

[[noreturn]] void refuse(const VTable &vt, const filelib::Field &field, const std::string &what) {
  throw filelib::Error(TFE_CPP_VALUE, vt.table.path(), "field " + field.name + ": " + what);
}

// 'YYYY-MM-DD' of a calendar date.
std::chrono::year_month_day isoDate(const VTable &vt, const filelib::Field &field,
                                    std::string_view text) {
  bool shaped = text.size() == 10;
  for (std::size_t i = 0; shaped && i < text.size(); ++i)
    shaped = (i == 4 || i == 7) ? text[i] == '-' : text[i] >= '0' && text[i] <= '9';
  auto number = [&](std::size_t at, std::size_t n) {
    unsigned v = 0;
    for (std::size_t i = at; i < at + n; ++i) v = v * 10 + static_cast<unsigned>(text[i] - '0');
    return v;
  };
  std::chrono::year_month_day day{};
  if (shaped)
    day = std::chrono::year_month_day{std::chrono::year(static_cast<int>(number(0, 4))),
                                      std::chrono::month(number(5, 2)),
                                      std::chrono::day(number(8, 2))};
  if (!shaped || !day.ok())
    refuse(vt, field, "'" + std::string(text) + "' is no date (YYYY-MM-DD)");
  return day;
}

}  // namespace

std::string_view textOf(sqlite3_value *value) {
  const unsigned char *text = sqlite3_value_text(value);
  if (text == nullptr) return {};
  return {reinterpret_cast<const char *>(text),
          static_cast<std::size_t>(sqlite3_value_bytes(value))};
}

std::string_view trimmedKey(std::string_view key) {
  std::size_t end = key.find_last_not_of(' ');
  return key.substr(0, end == std::string_view::npos ? 0 : end + 1);
}

void resultField(sqlite3_context *ctx, const VTable &vt, const filelib::Record &record,
                 std::size_t position) {
  const filelib::Field &field = vt.table.fields()[position];
  filelib::ConstFieldRef ref = record.field(position);
  thread_local std::string text;
  ref.get(text);
  if (text.empty() || (field.type == 'L' && text == "?")) {
    sqlite3_result_null(ctx);
    return;
  }
  switch (field.type) {
    case 'N':
    case 'F':
      resultNumber(ctx, ref.as<double>(), field.decimals == 0);
      return;
    case 'D':  // the field's text is YYYYMMDD of a calendar date
      resultText(ctx, text.substr(0, 4) + "-" + text.substr(4, 2) + "-" + text.substr(6, 2));
      return;
    case 'L':
      sqlite3_result_int(ctx, ref.as<bool>() ? 1 : 0);
      return;
    default:  // C, M
      resultStored(ctx, vt, text);
  }
}

void resultKey(sqlite3_context *ctx, const VTable &vt, const filelib::Index &index,
               const filelib::Record &record) {
  std::string key = index.key_of(record);
  if (index.key_type() != 'C') return resultNumber(ctx, filelib::key_number(key), true);
  resultStored(ctx, vt, trimmedKey(key));
}

void setField(const VTable &vt, filelib::Record &record, std::size_t position,
              sqlite3_value *value) {
  const filelib::Field &field = vt.table.fields()[position];
  filelib::FieldRef ref = record.field(position);
  int type = sqlite3_value_type(value);
  if (type == SQLITE_NULL) {
    ref = field.type == 'L' ? "?" : "";
    return;
  }
  if (type == SQLITE_BLOB && field.type != 'C' && field.type != 'M')
    refuse(vt, field, "a BLOB is no value of this field");
  std::string_view text = textOf(value);
  switch (field.type) {
    case 'N':
    case 'F':
      if (type == SQLITE_INTEGER)
        ref = static_cast<std::int64_t>(sqlite3_value_int64(value));
      else if (type == SQLITE_FLOAT)
        ref = sqlite3_value_double(value);
      else
        ref = text;
      return;
    case 'D':
      if (text.empty())
        ref = "";
      else
        ref = isoDate(vt, field, text);
      return;
    case 'L':
      if (type == SQLITE_INTEGER || type == SQLITE_FLOAT)
        ref = sqlite3_value_double(value) != 0;
      else
        ref = text;
      return;
    default:  // C, M: a BLOB holds the bytes to store as they are
      if (type == SQLITE_BLOB)
        ref = std::string_view(static_cast<const char *>(sqlite3_value_blob(value)),
                               static_cast<std::size_t>(sqlite3_value_bytes(value)));
      else
        ref.set_text(text);
  }
}

}  // namespace dbfsql
