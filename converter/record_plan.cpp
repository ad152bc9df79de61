// record_plan.cpp - building the record plan from the field descriptors
// and deriving a new record image by it (record_plan.h).
#include "converter/record_plan.h"

#include <cstring>

#include "filelib/core/ascii.h"

namespace renovo {

bool GeneralRecordPathOnly = false;

namespace {

constexpr char kLiveMark = ' ';        // TFDMARKOF: a blank marks a live record
constexpr std::size_t kDateWidth = 8;  // YYYYMMDD
constexpr const char *kFlagField = "EXPFLAG";
constexpr const char *kNameField = "BBSNAME";

bool sameName(const char *a, const char *b) {
  return tf::asciiEqualIgnoringCase(a, b, sizeof(TvarT::fnam));
}

// Whether the structures' way gives a stored date back as it was: eight
// blanks (no date), or digits that the library reads as a day and writes
// as the same digits.  The library's own text routines judge it, so the
// plan holds no calendar of its own: YYYYMMDD as MM/DD/YYYY, to a day and
// back.  A year below 100 (read as 19xx by the text routine) and every
// date outside the calendar fail, and go the structures' way.
bool dateKeeps(const char *ymd) {
  if (std::memcmp(ymd, "        ", kDateWidth) == 0) return true;
  for (std::size_t i = 0; i < kDateWidth; ++i)
    if (ymd[i] < '0' || ymd[i] > '9') return false;
  char text[11] = {ymd[4], ymd[5], '/', ymd[6], ymd[7], '/', ymd[0], ymd[1], ymd[2], ymd[3], '\0'};
  LngT day = TFCHR2DATE(text);
  return day != 0 && std::memcmp(TFDATE2CHR(day), text, sizeof text) == 0;
}

}  // namespace

bool RecordPlan::add(Op op) {
  if (count_ > 0) {
    Op &last = ops_[count_ - 1];
    if (op.step == Step::kCopy && last.step == Step::kCopy && last.from + last.width == op.from &&
        last.to + last.width == op.to) {
      last.width += op.width;
      return true;
    }
  }
  if (count_ == kMaxOps) return false;
  ops_[count_++] = op;
  return true;
}

RecordPlan::RecordPlan(HdlDbf oldTable) {
  if (GeneralRecordPathOnly || TfFile[oldTable].kind != TF_KIND_TABLE) return;
  const SlotT &old = TfFile[oldTable];
  if (old.fields == nullptr || old.nflds <= 0 || TFDMARKOF(kLiveMark) != 0) return;
  oldLength_ = old.reclen;
  std::size_t to = 1;
  for (const TvarT &field : NewBbsFields) {
    Op op{Step::kCopy, ' ', 0, to, field.flen};
    if (sameName(field.fnam, kFlagField)) {
      if (field.ftyp != 'C' || field.flen < 1) return;
      op.step = Step::kFill;
      op.fill = 'Y';
    } else {
      std::size_t from = 1;
      IntT i = 0;
      for (; i < old.nflds && !sameName(old.fields[i].fnam, field.fnam); ++i)
        from += old.fields[i].flen;
      if (i == old.nflds) return;
      const TvarT &source = old.fields[i];
      if (source.ftyp != field.ftyp || source.flen != field.flen || from + field.flen > oldLength_)
        return;
      op.from = from;
      if (field.ftyp == 'D' && field.flen == kDateWidth)
        op.step = Step::kDate;
      else if (field.ftyp != 'C')
        return;
      else if (sameName(field.fnam, kNameField))
        op.step = Step::kUpper;
    }
    if (op.step == Step::kUpper) {
      if (field.flen != kBbsNameWidth) return;
      nameOffset_ = to;
    }
    if (!add(op)) return;
    to += field.flen;
  }
  ready_ = to == kNewBbsRecordLength && nameOffset_ != 0;
}

bool RecordPlan::derive(const char *from, char *to) const {
  // A NUL ends a text in the structures: what follows it becomes blanks.
  if (std::memchr(from + 1, '\0', oldLength_ - 1) != nullptr) return false;
  to[0] = kLiveMark;
  for (std::size_t i = 0; i < count_; ++i) {
    const Op &op = ops_[i];
    switch (op.step) {
      case Step::kCopy:
        std::memcpy(to + op.to, from + op.from, op.width);
        break;
      case Step::kUpper:
        for (std::size_t k = 0; k < op.width; ++k)
          to[op.to + k] = tf::asciiUpper(from[op.from + k]);
        break;
      case Step::kFill:
        to[op.to] = op.fill;
        std::memset(to + op.to + 1, ' ', op.width - 1);
        break;
      case Step::kDate:
        if (!dateKeeps(from + op.from)) return false;
        std::memcpy(to + op.to, from + op.from, op.width);
        break;
    }
  }
  return true;
}

}  // namespace renovo
