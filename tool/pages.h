// pages.h - one index page at a time, through the library's TFIPAGE: the
// entries of a page in reusable buffers, and the depth of an index (the
// levels down to its first leaf).
#ifndef TOOL_PAGES_H
#define TOOL_PAGES_H

#include <string>
#include <vector>

#include "tool/common.h"

namespace dbftool {

class PageReader {
 public:
  explicit PageReader(const Index &index);
  // Reads page `page`: the entry count, or -1 with TfErr set.
  int read(NNum page);
  NNum child(int i) const { return children_[static_cast<std::size_t>(i)]; }
  RNum record(int i) const { return records_[static_cast<std::size_t>(i)]; }
  char *key(int i) { return keys_.data() + static_cast<std::size_t>(i) * keylen_; }
  std::size_t keylen() const { return keylen_; }

 private:
  HdlNdx handle_;
  std::size_t keylen_;
  std::vector<NNum> children_;
  std::vector<RNum> records_;
  std::vector<char> keys_;
};

// Levels from the root to the first leaf, or 0 when a page on the way
// cannot be read or the way is longer than an index can be.
int indexDepth(const Index &index);

// A key as text for messages: printable bytes as they are, others as \xNN;
// a numeric key as its number.
std::string keyText(const Index &index, const char *key);

}  // namespace dbftool

#endif  // TOOL_PAGES_H
