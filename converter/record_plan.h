// record_plan.h - the new record image of a listing made straight from the
// old record image, without the two record structures in between.
//
// The plan is built once per run from the field descriptors of the open
// old table and from NewBbsFields: for each new field, the offset and width
// of the old field it comes from (by name) and what becomes of its bytes.
// Only what the structures' way (TFDREAD into OLD_BBS, mapListing, the
// upper-cased name, TFDWRITE from NEW_BBS) would leave unchanged is done by
// the plan; a record that holds anything else (a NUL in its text, a date
// that the structures would rewrite) fails the plan's preconditions and
// goes the structures' way, so both give the same bytes.
//
// What the plan does to each field of the new layout:
//   EXPFLAG          the constant "Y", blank-padded
//   BBSNAME          the old bytes, ASCII letters upper-cased
//   other C fields   the old bytes (adjacent ones in one run)
//   VERDATE (D)      the old bytes, when they are eight blanks or a date
//                    that reads and writes back as itself
#ifndef CONVERTER_RECORD_PLAN_H
#define CONVERTER_RECORD_PLAN_H

#include <cstddef>

#include "converter/listings.h"

namespace renovo {

// Every listing the structures' way, for tests that compare the two ways
// (renovo_faults sets it from RENOVO_RECORDS=general).
extern bool GeneralRecordPathOnly;

class RecordPlan {
 public:
  // The plan from the old table's descriptors to the new layout; when a
  // field does not match what the plan knows (ready() false), every
  // listing goes the structures' way.
  explicit RecordPlan(HdlDbf oldTable);

  bool ready() const { return ready_; }

  // The new image (deletion mark live, kNewBbsRecordLength bytes) of the
  // old image `from` (its deletion mark first).  False, with `to` in no
  // defined state, when a field fails the plan's preconditions.
  bool derive(const char *from, char *to) const;

  // Where the board name stands in a new image (kBbsNameWidth bytes).
  std::size_t nameOffset() const { return nameOffset_; }

 private:
  enum class Step : unsigned char { kCopy, kUpper, kFill, kDate };
  struct Op {
    Step step;
    char fill;         // kFill: the field's first byte, blanks after it
    std::size_t from;  // offset in the old image
    std::size_t to;    // offset in the new image
    std::size_t width;
  };

  bool add(Op op);

  static constexpr std::size_t kMaxOps = kNewBbsFieldCount;
  Op ops_[kMaxOps] = {};
  std::size_t count_ = 0;
  std::size_t oldLength_ = 0;
  std::size_t nameOffset_ = 0;
  bool ready_ = false;
};

}  // namespace renovo

#endif  // CONVERTER_RECORD_PLAN_H
