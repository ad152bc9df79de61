// build.cpp - building an index tree bottom up from pairs in index order,
// into an open index slot whose file holds only its header and page 1.
//
// The shape is planned from the number of pairs before the first page is
// written: each level is cut into pages of `maxent` entries (leaves hold
// maxent keys, interior pages maxent children, the most that insertion
// itself keeps in a page), except that the last page of a level takes one
// or two entries from the page before it rather than hold fewer than two.
// Pages are numbered in the order they are completed, from 1 on, which is
// also the order they are written; each completed page hands its last entry
// up as the separator of the level above.  NDX separators carry record
// number 0, as other NDX writers put there and their readers expect (a
// descent resolves a tie, lastRecordUnder); NTX separators keep the record
// number of their leaf entry, which the other NTX software's own key search
// compares.  The level that has a single page ends the
// tree: that page is the root.
#include <cstring>

#include "filelib/core/codec.h"
#include "filelib/core/core.h"
#include "filelib/index/index.h"
#include "filelib/index/rebuild.h"

namespace tf::ix {

namespace {

constexpr int kMinEntries = 2;

}  // namespace

// Pages of one level and the size of page `i` (from 0) of it.
struct LevelPlan {
  std::uint32_t items;
  std::uint32_t pages;
  std::uint32_t cap;
  std::uint32_t sizeOf(std::uint32_t i) const {
    if (pages == 1) return items;
    std::uint32_t last = items - (pages - 1) * cap;
    std::uint32_t lack = last < kMinEntries ? kMinEntries - last : 0;
    if (i == pages - 1) return last + lack;
    if (i == pages - 2) return cap - lack;
    return cap;
  }
};

int PageBuilder::takePair(const unsigned char *key, RNum record) {
  if ((s_->flags & TF_FLAG_DUPS) == 0 && have_ && compareKeys(s_, last_, key) == 0) {
    noteDuplicate(lastRecord_, record);
    return fail(TFE_IREINDEX_DUPLICATE);
  }
  std::memcpy(last_, key, s_->keylen);
  lastRecord_ = record;
  have_ = true;
  return 0;
}

NNum PageBuilder::writeNext(int level) {
  NNum page = next_;
  int code = !pageWithinFormat(s_, page)              ? TFE_IREINDEX_LARGE
             : writePage(s_, page, image(level)) != 0 ? TFE_IREINDEX_WRITE
                                                      : 0;
  if (code != 0) {
    fail(code);
    return 0;
  }
  ++next_;
  return page;
}

class TreeBuilder final : public PageBuilder {
 public:
  TreeBuilder(SlotT *s, unsigned char *images, std::uint32_t pairs)
      : PageBuilder(s, images), zeroSeparators_(!separatorsCarryRecords(s)) {
    std::uint32_t n = pairs;
    std::uint32_t cap = s->maxent;
    do {
      LevelPlan &p = plan_[levels_];
      p.items = n;
      p.cap = cap;
      p.pages = (n + cap - 1) / cap;
      n = p.pages;
      ++levels_;
    } while (n > 1 && levels_ < TF_NODE_LEVELS);
    deep_ = n > 1;
    for (int l = 0; l < levels_; ++l) startPage(l);
  }

  bool tooDeep() const { return deep_; }
  int depth() const { return levels_; }

  int put(const unsigned char *key, RNum record) override {
    if (takePair(key, record) != 0) return -1;
    return add(0, 0, record, key);
  }

 private:
  LevelPlan plan_[TF_NODE_LEVELS] = {};
  std::uint32_t pageIndex_[TF_NODE_LEVELS] = {};
  std::uint32_t filled_[TF_NODE_LEVELS] = {};
  int levels_ = 0;
  bool deep_ = false;
  bool zeroSeparators_;

  void startPage(int level) {
    std::memset(image(level), 0, imageSize(s_));
    filled_[level] = 0;
  }

  int add(int level, NNum child, RNum record, const unsigned char *key) {
    unsigned char *img = image(level);
    unsigned char *e = entryAt(img, s_, static_cast<long>(filled_[level]) + 1);
    putLE32n(e + kEntChild, child);
    putLE32n(e + kEntRecord, record);
    std::memcpy(e + kEntKey, key, s_->keylen);
    setCount(img, ++filled_[level]);
    if (filled_[level] < plan_[level].sizeOf(pageIndex_[level])) return 0;

    // The page is complete.
    NNum page = writeNext(level);
    if (page == 0) return -1;
    ++pageIndex_[level];
    if (level + 1 == levels_) {
      root_ = page;
      return 0;
    }
    RNum up = zeroSeparators_ ? 0 : recordOf(e);
    unsigned char last[kMaxEntLen];
    std::memcpy(last, e + kEntKey, s_->keylen);
    startPage(level);
    return add(level + 1, page, up, last);
  }
};

int buildTree(HdlNdx handle, PairSorter *sorter) {
  return formatOf(&TfFile[handle]).tree->build(handle, sorter);
}

int ownBuild(HdlNdx handle, PairSorter *sorter) {
  SlotT *s = &TfFile[handle];
  std::uint32_t pairs = sorter->count();
  if (pairs == 0) return sorter->finish(nullptr);  // the empty root stays
  std::size_t size = imageSize(s) * TF_NODE_LEVELS;
  struct Images {
    void *p;
    ~Images() { FREEN(p); }
  } images{ALLOCN(static_cast<DwdT>(size))};
  if (images.p == nullptr) return fail(TFE_IREINDEX_NOMEM);
  TreeBuilder builder(s, bytes(images.p), pairs);
  if (builder.tooDeep()) return fail(TFE_IREINDEX_LARGE);
  if (sorter->finish(&builder) != 0) return -1;
  s->root = builder.root();
  s->pages = builder.nextPage();
  return 0;
}

// The records of the two equal keys that stopped the last build of a unique
// index, for TFIREINDEXDUP; 0 and 0 when none did.
thread_local RNum dupFirst;
thread_local RNum dupSecond;

void noteDuplicate(RNum a, RNum b) {
  dupFirst = a < b ? a : b;
  dupSecond = a < b ? b : a;
}

void forgetDuplicate() { dupFirst = dupSecond = 0; }

}  // namespace tf::ix

extern "C" {

IntT TFIREINDEXDUP(RNum *first, RNum *second) {
  if (first != nullptr) *first = tf::ix::dupFirst;
  if (second != nullptr) *second = tf::ix::dupSecond;
  return 0;
}

}  // extern "C"
