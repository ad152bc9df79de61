// field.cpp - the values of a record's fields: reading a field as text
// (TFDGETFLD, or TFDGETMEMO for a memo) and as the C++ value its type
// holds, and setting it from such a value through TFDPUTFLD (or TFDPUTMEMO),
// which checks it.  Both work on the slot's record buffer: the Record's
// image is put there first, and a value that was set is copied back.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "filelib/cpp/layer.h"

namespace filelib {

namespace {

using detail::Settings;
using detail::TableState;

// Longest text of a field (255 characters) and its NUL.
constexpr LenT kFieldText = 256;

// What a field of the table's schema holds (TFDFLDHOLDS).
IntT holdsOf(const TableState &t, const Field *field) {
  return TFDFLDHOLDS(t.handle, static_cast<IntT>(field - t.fields.data()));
}

bool numeric(const TableState &t, const Field *field) {
  return holdsOf(t, field) == TF_HOLDS_NUMBER;
}

// The table a record belongs to (a moved-from Record has none).
TableState &owner(const std::shared_ptr<TableState> &table) {
  if (table == nullptr) detail::failWith(TFE_DREAD_HANDLE, {}, "the record has no table");
  return *table;
}

// The same, with the record's image in the table's record buffer; `closed`
// is the code thrown when the table is closed (reading or setting a field).
TableState &tableOf(const Record *record, const std::shared_ptr<TableState> &table,
                    int closed = TFE_DGETFLD_HANDLE) {
  owner(table).load(*record, closed);
  return *table;
}

[[noreturn]] void refuse(int code, const TableState &table, const std::string &field,
                         std::string_view what) {
  detail::failWith(code, table.path, "field " + field + ": " + std::string(what));
}

// The field's text as TFDGETFLD gives it (a memo field: its block number),
// into `text`.  The field is one of the table's schema, read by its
// position there.
void fieldText(const Record *record, const std::shared_ptr<TableState> &table, const Field *field,
               std::string &text) {
  TableState &t = tableOf(record, table);
  char buf[kFieldText];
  const auto position = static_cast<IntT>(field - t.fields.data());
  IntT n = TFDGETFLDAT(t.handle, position, buf, kFieldText);
  if (n < 0) detail::fail(t.path, "reading field " + field->name);
  text.assign(buf, static_cast<std::size_t>(n));
}

std::string fieldText(const Record *record, const std::shared_ptr<TableState> &table,
                      const Field *field) {
  std::string text;
  fieldText(record, table, field, text);
  return text;
}

}  // namespace

namespace {

// The usual case of reading a field's text, for every field of every
// record a program walks: the record's image is in the record buffer
// already (so the table is open: its close forgets the image) and the
// field is no memo.  The text's length, or -1 when that is not so or the
// read fails: the caller then takes the checked way, which throws what it
// should.
IntT loadedText(const TableState *table, std::uint64_t token, const Field *field,
                char (&buf)[kFieldText]) {
  if (table == nullptr || token == 0 || table->loaded != token || detail::memoField(*table, field))
    return -1;
  const auto position = static_cast<IntT>(field - table->fields.data());
  return TFDGETFLDAT(table->handle, position, buf, kFieldText);
}

// The checked way: the record's image put into the record buffer first,
// and a memo field's text read from the memo file.
[[gnu::noinline]] void checkedText(const Record *record, const std::shared_ptr<TableState> &table,
                                   const Field *field, std::string &text) {
  TableState &t = tableOf(record, table);
  if (!detail::memoField(t, field)) return fieldText(record, table, field, text);
  Settings settings;
  char none[1];
  LngT n = TFDGETMEMO(t.handle, field->name.c_str(), none, 0);
  if (n < 0) detail::fail(t.path, "reading the memo of field " + field->name);
  text.resize(static_cast<std::size_t>(n) + 1);
  if (TFDGETMEMO(t.handle, field->name.c_str(), text.data(), n + 1) != n)
    detail::fail(t.path, "reading the memo of field " + field->name);
  text.resize(static_cast<std::size_t>(n));
}

}  // namespace

template <>
std::string ConstFieldRef::as<std::string>() const {
  char buf[kFieldText];
  IntT n = loadedText(record_->table_.get(), record_->token_, field_, buf);
  if (n >= 0) [[likely]]
    return std::string(buf, static_cast<std::size_t>(n));
  std::string text;
  checkedText(record_, record_->table_, field_, text);
  return text;
}

namespace detail {

bool memoField(const TableState &t, const Field *field) {
  const auto position = static_cast<std::size_t>(field - t.fields.data());
  if (position < t.memos.size()) return t.memos[position];
  IntT holds = holdsOf(t, field);
  return holds == TF_HOLDS_MEMO || holds == TF_HOLDS_BINARY_MEMO;
}

}  // namespace detail

void ConstFieldRef::get(std::string &text) const {
  char buf[kFieldText];
  IntT n = loadedText(record_->table_.get(), record_->token_, field_, buf);
  if (n >= 0) [[likely]]
    text.assign(buf, static_cast<std::size_t>(n));
  else
    checkedText(record_, record_->table_, field_, text);
}

template <>
double ConstFieldRef::as<double>() const {
  TableState &t = owner(record_->table_);
  if (!numeric(t, field_)) refuse(TFE_CPP_TYPE, t, field_->name, "not a number field");
  tableOf(record_, record_->table_);
  // No number (blank or '*') reads as 0, as the keys of an index take it.
  double value = 0;
  if (TFDGETNUM(t.handle, field_->name.c_str(), &value) < 0) {
    if (TfErr == TFE_DGETFLD_NUMBER)
      refuse(TFE_CPP_VALUE, t, field_->name, "the text is not a number");
    detail::fail(t.path, "reading field " + field_->name);
  }
  return value;
}

template <>
std::int64_t ConstFieldRef::as<std::int64_t>() const {
  TableState &t = owner(record_->table_);
  if (!numeric(t, field_)) refuse(TFE_CPP_TYPE, t, field_->name, "not a number field");
  // A text of digits (a currency's with its zero places) is taken exactly,
  // beyond what a double holds.
  std::string text = fieldText(record_, record_->table_, field_);
  std::size_t point = text.find('.');
  if (point != std::string::npos && text.find_first_not_of('0', point + 1) == std::string::npos)
    text.resize(point);
  std::int64_t exact = 0;
  const char *from = text.data() + (!text.empty() && text[0] == '+' ? 1 : 0);
  auto [end, ec] = std::from_chars(from, text.data() + text.size(), exact);
  if (!text.empty() && ec == std::errc() && end == text.data() + text.size()) return exact;
  double value = as<double>();
  // Every whole value that a double holds below 2^63 converts exactly.
  if (value != std::trunc(value) || !(std::fabs(value) < 9223372036854775808.0))
    refuse(TFE_CPP_VALUE, owner(record_->table_), field_->name, "not a whole number in 64 bits");
  return static_cast<std::int64_t>(value);
}

template <>
bool ConstFieldRef::as<bool>() const {
  TableState &t = owner(record_->table_);
  if (field_->type != 'L') refuse(TFE_CPP_TYPE, t, field_->name, "not a logical field");
  std::string text = fieldText(record_, record_->table_, field_);
  if (text == "T") return true;
  if (text == "F") return false;
  refuse(TFE_CPP_VALUE, t, field_->name, "neither true nor false");
}

template <>
std::chrono::year_month_day ConstFieldRef::as<std::chrono::year_month_day>() const {
  TableState &t = owner(record_->table_);
  if (field_->type != 'D') refuse(TFE_CPP_TYPE, t, field_->name, "not a date field");
  std::string text = fieldText(record_, record_->table_, field_);
  unsigned v[3] = {};
  const std::size_t width[3] = {4, 2, 2};
  std::size_t at = 0;
  for (int i = 0; i < 3 && text.size() == 8; ++i) {
    std::from_chars(text.data() + at, text.data() + at + width[i], v[i]);
    at += width[i];
  }
  std::chrono::year_month_day day{std::chrono::year(static_cast<int>(v[0])),
                                  std::chrono::month(v[1]), std::chrono::day(v[2])};
  if (text.size() != 8 || !day.ok()) refuse(TFE_CPP_VALUE, t, field_->name, "no date");
  return day;
}

bool ConstFieldRef::blank() const {
  std::string text = fieldText(record_, record_->table_, field_);
  const TableState &t = *record_->table_;
  if (TFDISNULL(t.handle, field_->name.c_str()) == 1) return true;
  if (field_->type == 'L') return text == "?";
  // A memo field holding block 0 has no memo either.
  if (detail::memoField(t, field_)) return text.find_first_not_of('0') == std::string::npos;
  return text.empty();
}

namespace {

// Sets the field from text (no text: null) and copies the changed record
// buffer back into the Record; a refused value changes neither.
void putText(Record *record, std::shared_ptr<TableState> &table, const Field *field,
             std::optional<std::string_view> given, std::string &image, std::uint64_t &token) {
  TableState &t = tableOf(record, table, TFE_DPUTFLD_HANDLE);
  const std::string &name = field->name;
  Settings settings;
  IntT rc;
  const std::string_view text = given.value_or(std::string_view());
  if (!given) {
    rc = TFDPUTNULL(t.handle, name.c_str());
  } else if (detail::memoField(t, field)) {
    rc = TFDPUTMEMO(t.handle, name.c_str(), text.data(), static_cast<LngT>(text.size()));
  } else {
    if (text.find('\0') != std::string_view::npos)
      refuse(TFE_CPP_VALUE, t, name, "a text holding a NUL byte");
    std::string value(text);
    rc = TFDPUTFLD(t.handle, name.c_str(), value.c_str());
  }
  if (rc < 0) {
    t.forget();
    detail::fail(t.path, "setting field " + name);
  }
  std::memcpy(image.data(), t.slot().recbuf, image.size());
  token = detail::nextToken();
  t.loaded = token;
}

}  // namespace

FieldRef &FieldRef::operator=(std::string_view text) {
  Record *r = mutableRecord();
  putText(r, r->table_, field_, text, r->image_, r->token_);
  return *this;
}

FieldRef &FieldRef::operator=(std::nullopt_t) {
  Record *r = mutableRecord();
  putText(r, r->table_, field_, std::nullopt, r->image_, r->token_);
  return *this;
}

FieldRef &FieldRef::operator=(std::span<const std::byte> bytes) {
  TableState &t = owner(record_->table_);
  if (!detail::memoField(t, field_)) refuse(TFE_CPP_TYPE, t, field_->name, "not a memo field");
  return *this = std::string_view(reinterpret_cast<const char *>(bytes.data()), bytes.size());
}

FieldRef &FieldRef::operator=(const FieldRef &other) {
  std::string text = other.as<std::string>();
  return *this = std::string_view(text);
}

FieldRef &FieldRef::operator=(double value) {
  if (!numeric(owner(record_->table_), field_))
    refuse(TFE_CPP_TYPE, owner(record_->table_), field_->name, "not a number field");
  char buf[400];  // the widest double written out in full
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  if (ec != std::errc())
    refuse(TFE_CPP_VALUE, owner(record_->table_), field_->name, "no such number");
  return *this = std::string_view(buf, static_cast<std::size_t>(end - buf));
}

FieldRef &FieldRef::operator=(std::int64_t value) {
  if (!numeric(owner(record_->table_), field_))
    refuse(TFE_CPP_TYPE, owner(record_->table_), field_->name, "not a number field");
  char buf[24];
  auto end = std::to_chars(buf, buf + sizeof buf, value).ptr;
  return *this = std::string_view(buf, static_cast<std::size_t>(end - buf));
}

FieldRef &FieldRef::operator=(bool value) {
  if (field_->type != 'L')
    refuse(TFE_CPP_TYPE, owner(record_->table_), field_->name, "not a logical field");
  return *this = std::string_view(value ? "T" : "F");
}

FieldRef &FieldRef::operator=(std::chrono::year_month_day date) {
  if (field_->type != 'D')
    refuse(TFE_CPP_TYPE, owner(record_->table_), field_->name, "not a date field");
  char buf[32];
  int n = std::snprintf(buf, sizeof buf, "%04d%02u%02u", static_cast<int>(date.year()),
                        static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
  return *this = std::string_view(buf, static_cast<std::size_t>(n));
}

}  // namespace filelib
