// classic_build.cpp - building an index tree in the classic arrangement
// (ntx_classic.cpp) bottom up from pairs in index order, into an open index
// slot whose file holds only its header and page 1.
//
// The shape is planned from the number of pairs before the first page is
// written.  With P leaves, P - 1 pairs lie between them, in the interior
// pages; the leaves take the others, spread evenly, at most `maxent` each,
// so P = ceil((pairs + 1) / (maxent + 1)).  Each interior level takes the
// pages below it as children, at most maxent + 1 a page, spread evenly
// too; the first level of a single page is the root.  The pairs then come
// in key order: into the current leaf until it holds its share; the pair
// after a completed page is a key of the lowest page above that still
// waits for children, or, when that page has its share, that page is
// complete as well and the climb goes on.  Pages are numbered in the order
// they are completed, from 1 on, which is also the order they are written.
#include <cstring>

#include "filelib/core/codec.h"
#include "filelib/core/core.h"
#include "filelib/index/index.h"
#include "filelib/index/rebuild.h"

namespace tf::ix {
namespace {

// The pages of one level and the items of page `i` of it (keys in a leaf,
// children in an interior page).
struct Level {
  std::uint32_t items = 0;
  std::uint32_t pages = 0;
  std::uint32_t sizeOf(std::uint32_t i) const {
    return items / pages + (i < items % pages ? 1u : 0u);
  }
};

class ClassicBuilder final : public PageBuilder {
 public:
  ClassicBuilder(SlotT *s, unsigned char *images, std::uint32_t pairs) : PageBuilder(s, images) {
    const std::uint32_t cap = s->maxent;
    std::uint32_t pages = (pairs + cap + 1) / (cap + 1);  // ceil((pairs + 1) / (cap + 1))
    plan_[0] = {pairs - (pages - 1), pages};
    levels_ = 1;
    while (pages > 1 && levels_ < TF_NODE_LEVELS) {
      std::uint32_t children = pages;
      pages = (children + cap) / (cap + 1);
      plan_[levels_++] = {children, pages};
    }
    deep_ = pages > 1;
    for (int l = 0; l < levels_; ++l) startPage(l);
  }

  bool tooDeep() const { return deep_; }

  int put(const unsigned char *key, RNum record) override {
    if (takePair(key, record) != 0) return -1;
    if (keyLevel_ > 0) {
      // A key of the interior page waiting for its next child.
      append(keyLevel_, pendingChild_, record, key);
      keyLevel_ = 0;
      return 0;
    }
    append(0, 0, record, key);
    if (filled_[0] < plan_[0].sizeOf(index_[0])) return 0;
    return complete(0);
  }

 private:
  Level plan_[TF_NODE_LEVELS] = {};
  std::uint32_t index_[TF_NODE_LEVELS] = {};   // the page being filled, from 0
  std::uint32_t filled_[TF_NODE_LEVELS] = {};  // its items so far
  int levels_ = 0;
  bool deep_ = false;
  int keyLevel_ = 0;  // where the next pair goes when not to a leaf
  NNum pendingChild_ = 0;

  void startPage(int level) {
    std::memset(image(level), 0, imageSize(s_));
    filled_[level] = 0;
  }

  void append(int level, NNum child, RNum record, const unsigned char *key) {
    unsigned char *img = image(level);
    unsigned char *e = entryAt(img, s_, static_cast<long>(countOf(img)) + 1);
    putLE32n(e + kEntChild, child);
    putLE32n(e + kEntRecord, record);
    if (key != nullptr) std::memcpy(e + kEntKey, key, s_->keylen);
    setCount(img, countOf(img) + 1);
    if (level == 0) ++filled_[0];
  }

  // Writes the full page of `level` and hands it to the level above.
  int complete(int level) {
    for (;;) {
      NNum page = writeNext(level);
      if (page == 0) return -1;
      ++index_[level];
      startPage(level);
      if (level + 1 == levels_) {
        root_ = page;
        return 0;
      }
      const int up = level + 1;
      ++filled_[up];
      if (filled_[up] < plan_[up].sizeOf(index_[up])) {
        pendingChild_ = page;
        keyLevel_ = up;
        return 0;
      }
      append(up, page, 0, nullptr);  // the pointer-only entry
      level = up;
    }
  }
};

}  // namespace

int classicBuild(HdlNdx handle, PairSorter *sorter) {
  SlotT *s = &TfFile[handle];
  std::uint32_t pairs = sorter->count();
  if (pairs == 0) return sorter->finish(nullptr);  // the empty root stays
  std::size_t size = imageSize(s) * TF_NODE_LEVELS;
  Block images{ALLOCN(static_cast<DwdT>(size))};
  if (images.p == nullptr) return fail(TFE_IREINDEX_NOMEM);
  ClassicBuilder builder(s, bytes(images.p), pairs);
  if (builder.tooDeep()) return fail(TFE_IREINDEX_LARGE);
  if (sorter->finish(&builder) != 0) return -1;
  s->root = builder.root();
  s->pages = builder.nextPage();
  return 0;
}

}  // namespace tf::ix
