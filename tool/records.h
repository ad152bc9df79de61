// records.h - a table's fields as text, the way dump and salvage read
// them: each field by its position through TFDGETFLDAT, memo texts through TFDGETMEMO.
#ifndef TOOL_RECORDS_H
#define TOOL_RECORDS_H

#include <string>
#include <vector>

#include "tool/common.h"

namespace dbftool {

// The field numbers (0-based) named in "A,B,..." (any case), or every
// field for "".  Throws a usage Failure for an unknown name.
std::vector<int> selectFields(const Table &t, const std::string &list);

// Whether a field holds a memo file's block number (M, and the binary
// memos G, P and W).
inline bool memoHeld(const TvarT &f) {
  return f.ftyp == 'M' || f.ftyp == 'G' || f.ftyp == 'P' || f.ftyp == 'W';
}

// Whether field `i` of an open table holds bytes rather than text (binary
// memos, bytes, a type the library does not know): shown in base64.
inline bool binaryHeld(const Table &t, int i) {
  IntT holds = TFDFLDHOLDS(t.handle(), static_cast<IntT>(i));
  return holds == TF_HOLDS_BINARY_MEMO || holds == TF_HOLDS_BYTES || holds == TF_HOLDS_UNKNOWN;
}

// Field `i` of the record buffer as text; a memo field gives its memo
// text.  False with TfErr set when the library cannot read it.
bool fieldValue(const Table &t, int i, std::string *out);

// Records the header counts but the file does not hold; 0 for a sound
// table.  Reads the header as stored.
RNum recordsMissing(const Table &t, RNum *held);

}  // namespace dbftool

#endif  // TOOL_RECORDS_H
