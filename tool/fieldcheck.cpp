// fieldcheck.cpp - the field checks of fieldcheck.h: what the library's
// TFDCHKFLD says of a field, in words.
#include "tool/fieldcheck.h"

namespace dbftool {

std::string fieldProblem(const Table &t, int i, int at) {
  const SlotT &s = t.slot();
  const TvarT &f = s.fields[i];
  if (TFDCHKFLD(t.handle(), f.fnam) == 0) return {};
  const std::string bytes = quoted(s.recbuf + at, f.flen);
  switch (TfErr) {
    case TFE_DGETFLD_NUMBER:
      return bytes + " is not a number";
    case TFE_DGETFLD_DATE:
      return bytes + " is not a date YYYYMMDD (" + libError() + ")";
    case TFE_DGETFLD_LOGICAL:
      return bytes + " is not a logical value";
    case TFE_DGETFLD_BLOCK:
      return bytes + " is not a memo block number";
    default:
      return bytes + " cannot be read (" + libError() + ")";
  }
}

}  // namespace dbftool
