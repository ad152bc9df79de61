// records.cpp - field values of the record buffer as text (records.h).
#include "tool/records.h"


#include <cstring>

namespace dbftool {

std::vector<int> selectFields(const Table &t, const std::string &list) {
  const SlotT &s = t.slot();
  std::vector<int> out;
  if (list.empty()) {
    // The fields a writer keeps for itself (the null flags) are not shown.
    for (int i = 0; i < s.nflds; ++i)
      if ((TFDFLDFLAGS(t.handle(), i) & TF_FIELD_SYSTEM) == 0) out.push_back(i);
    return out;
  }
  for (const std::string &want : splitList(list)) {
    int found = -1;
    for (int i = 0; i < s.nflds && found < 0; ++i)
      if (tf::asciiSameIgnoringCase(fieldName(s.fields[i]), want)) found = i;
    if (found < 0) {
      std::string names;
      for (int i = 0; i < s.nflds; ++i) names += (i ? ", " : "") + fieldName(s.fields[i]);
      fail(t.name() + ": no field " + want + "; its fields are " + names, kExitUsage);
    }
    out.push_back(found);
  }
  return out;
}

bool fieldValue(const Table &t, int i, std::string *out) {
  const TvarT &f = t.slot().fields[i];
  if (memoHeld(f)) {
    if (!t.hasMemo()) {
      // Without its memo file the field's block number is all there is.
      char text[256];
      IntT n = TFDGETFLDAT(t.handle(), i, text, sizeof text);
      if (n < 0) return false;
      out->assign(text, static_cast<std::size_t>(n));
      return true;
    }
    char none[1];
    LngT len = TFDGETMEMO(t.handle(), f.fnam, none, 0);
    if (len < 0) return false;
    out->assign(static_cast<std::size_t>(len) + 1, '\0');
    if (TFDGETMEMO(t.handle(), f.fnam, out->data(), len + 1) != len) return false;
    out->resize(static_cast<std::size_t>(len));
    return true;
  }
  char text[256];
  IntT n = TFDGETFLDAT(t.handle(), i, text, sizeof text);
  if (n < 0) return false;
  out->assign(text, static_cast<std::size_t>(n));
  return true;
}

RNum recordsMissing(const Table &t, RNum *held) {
  std::vector<char> n(t.name().begin(), t.name().end());
  n.push_back('\0');
  TfDbfHeadT h;
  const SlotT &s = t.slot();
  *held = s.nrecs;
  // A record length of 0 would divide by zero below, so it counts as nothing missing.
  if (TFDINSPECT(n.data(), &h) < 0 || s.reclen == 0) return 0;
  // Only whole records count: 1030 bytes with a 100-byte header and 50-byte records hold 18. If
  // the header claims 20, held is 18 and 2 is returned.
  std::int64_t whole = (static_cast<std::int64_t>(h.filelen) - s.hdrlen) / s.reclen;
  // A file shorter than its own header holds no records.
  if (whole < 0) whole = 0;
  if (whole >= s.nrecs) return 0;
  *held = static_cast<RNum>(whole);
  return s.nrecs - *held;
}

}  // namespace dbftool
