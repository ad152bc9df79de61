// pages.cpp - the page reader and key display declared in pages.h.
#include "tool/pages.h"


namespace dbftool {

// read passes no buffer sizes to TFIPAGE, so each buffer is made for a full page of
// TF_PAGE_ENTRIES.
PageReader::PageReader(const Index &index)
    : handle_(index.handle()),
      keylen_(index.slot().keylen),
      children_(TF_PAGE_ENTRIES),
      records_(TF_PAGE_ENTRIES),
      keys_(static_cast<std::size_t>(TF_PAGE_ENTRIES) * index.slot().keylen + 1) {}

int PageReader::read(NNum page) {
  return TFIPAGE(handle_, page, children_.data(), records_.data(), keys_.data());
}

int indexDepth(const Index &index) {
  PageReader r(index);
  NNum page = index.slot().root;
  // The limit ends the walk when damaged child links form a loop.
  for (int depth = 1; depth <= TF_NODE_LEVELS; ++depth) {
    int n = r.read(page);
    if (n < 0) return 0;
    // A first child of 0 marks a leaf; an empty page counts as one too.
    if (n == 0 || r.child(0) == 0) return depth;
    page = r.child(0);
  }
  return 0;
}

std::string keyText(const Index &index, const char *key) {
  if (index.numeric()) return format("%.15g", static_cast<double>(TFKEY2DBL(key)));
  std::size_t len = index.slot().keylen;
  while (len > 0 && key[len - 1] == ' ') --len;  // trailing blanks say nothing
  return quoted(key, len);
}

}  // namespace dbftool
