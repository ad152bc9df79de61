// field_time.cpp - the values of the other table versions' fields: date and
// time points (T, and D as a day) and a field's bytes (a memo's binary
// contents, or the stored bytes of any other field).  The texts they are
// read from are TFDGETFLD's: a date as YYYYMMDD, a date and time as
// YYYYMMDDhhmmss[.fff].
#include <charconv>
#include <cstdio>

#include "filelib/cpp/layer.h"

namespace filelib {

namespace {

using detail::TableState;

constexpr std::size_t kDateChars = 8;
constexpr std::size_t kDateTimeChars = 14;

[[noreturn]] void refuse(int code, const TableState &table, const std::string &field,
                         std::string_view what) {
  detail::failWith(code, table.path, "field " + field + ": " + std::string(what));
}

// The number in `n` digits of `text` from `at`; false when they are not all digits.
bool digits(const std::string &text, std::size_t at, std::size_t n, unsigned *out) {
  auto [end, ec] = std::from_chars(text.data() + at, text.data() + at + n, *out);
  return ec == std::errc() && end == text.data() + at + n;
}

// The date and time a T or D field's text names; false when it names none.
bool timePoint(const std::string &text, date_time *out) {
  unsigned y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
  if (text.size() != kDateChars && text.size() != kDateTimeChars &&
      text.size() != kDateTimeChars + 4)
    return false;
  if (!digits(text, 0, 4, &y) || !digits(text, 4, 2, &mo) || !digits(text, 6, 2, &d)) return false;
  if (text.size() >= kDateTimeChars &&
      (!digits(text, 8, 2, &h) || !digits(text, 10, 2, &mi) || !digits(text, 12, 2, &s)))
    return false;
  if (text.size() == kDateTimeChars + 4 && (text[14] != '.' || !digits(text, 15, 3, &ms)))
    return false;
  std::chrono::year_month_day day{std::chrono::year(static_cast<int>(y)), std::chrono::month(mo),
                                  std::chrono::day(d)};
  if (!day.ok() || h > 23 || mi > 59 || s > 59) return false;
  *out = std::chrono::sys_days(day) + std::chrono::hours(h) + std::chrono::minutes(mi) +
         std::chrono::seconds(s) + std::chrono::milliseconds(ms);
  return true;
}

}  // namespace

template <>
date_time ConstFieldRef::as<date_time>() const {
  std::string text = as<std::string>();
  const TableState &t = *record_->table_;
  IntT holds = TFDFLDHOLDS(t.handle, static_cast<IntT>(field_ - t.fields.data()));
  if (holds != TF_HOLDS_DATETIME && holds != TF_HOLDS_DATE)
    refuse(TFE_CPP_TYPE, t, field_->name, "not a date or date and time field");
  date_time point;
  if (!timePoint(text, &point)) refuse(TFE_CPP_VALUE, t, field_->name, "no date and time");
  return point;
}

template <>
std::chrono::sys_days ConstFieldRef::as<std::chrono::sys_days>() const {
  return std::chrono::floor<std::chrono::days>(as<date_time>());
}

FieldRef &FieldRef::operator=(date_time when) {
  if (record_->table_ == nullptr)
    detail::failWith(TFE_DPUTFLD_HANDLE, {}, "the record has no table");
  const TableState &t = *record_->table_;
  if (TFDFLDHOLDS(t.handle, static_cast<IntT>(field_ - t.fields.data())) != TF_HOLDS_DATETIME)
    refuse(TFE_CPP_TYPE, t, field_->name, "not a date and time field");
  const auto day = std::chrono::floor<std::chrono::days>(when);
  const std::chrono::year_month_day ymd{day};
  const std::chrono::hh_mm_ss<std::chrono::milliseconds> time{when - day};
  if (!ymd.ok() || static_cast<int>(ymd.year()) < 1 || static_cast<int>(ymd.year()) > 9999)
    refuse(TFE_CPP_VALUE, t, field_->name, "a date and time beyond the years 1 to 9999");
  char text[32];
  int n = std::snprintf(
      text, sizeof text, "%04d%02u%02u%02ld%02ld%02ld.%03ld", static_cast<int>(ymd.year()),
      static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
      static_cast<long>(time.hours().count()), static_cast<long>(time.minutes().count()),
      static_cast<long>(time.seconds().count()), static_cast<long>(time.subseconds().count()));
  return *this = std::string_view(text, static_cast<std::size_t>(n));
}

template <>
std::vector<std::byte> ConstFieldRef::as<std::vector<std::byte>>() const {
  std::string bytes;
  if (record_->table_ == nullptr) detail::failWith(TFE_DREAD_HANDLE, {}, "the record has no table");
  const TableState &t = *record_->table_;
  if (detail::memoField(t, field_)) {
    get(bytes);
  } else {
    // The bytes as the record image holds them, after the deletion mark.
    std::size_t at = 1;
    for (const Field *f = t.fields.data(); f != field_; ++f)
      at += static_cast<std::size_t>(f->width);
    bytes = record_->image_.substr(at, static_cast<std::size_t>(field_->width));
  }
  const auto *p = reinterpret_cast<const std::byte *>(bytes.data());
  return std::vector<std::byte>(p, p + bytes.size());
}

}  // namespace filelib
