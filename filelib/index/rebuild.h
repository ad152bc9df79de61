// rebuild.h - internals of the index rebuild (reindex/rebuild.cpp, and this
// layer's sort.cpp and build.cpp), shared with their tests.  Not part of the
// public surface.
//
// A rebuild computes every record's key, sorts the (key, record) pairs in
// bounded memory (sort.cpp: sorted runs spilled to temporary files beside
// the index once the budget is used, merged back in one stream), and builds
// the tree bottom up from that stream into a new file (build.cpp): full
// leaves left to right, then each interior level over the pages below it.
#ifndef FILELIB_INDEX_REBUILD_H
#define FILELIB_INDEX_REBUILD_H

#include <cstddef>
#include <cstdint>

#include "filelib/core/core.h"
#include "filelib/filelib.h"
#include "filelib/index/format.h"
#include "filelib/index/index.h"

namespace tf::ix {

// Bytes the sort may hold in memory; beyond, it spills.  Tests lower it.
extern constinit thread_local std::size_t rebuildBudget;
constexpr std::size_t kRebuildBudget = 64u << 20;

// What a header says about an index, or what the caller says instead.
struct IndexShape {
  const IndexFormat *format;
  BytT keylen;   // 8 for numeric keys
  BytT keytype;  // 0 character, 1 numeric (NDX only)
  bool dups;
  char expr[256];
};

// Copies a header's NUL-terminated expression of at most `max` characters
// (max < 256); false when no NUL ends it in time.
inline bool copyExpression(const unsigned char *from, std::size_t max, char *to) {
  std::size_t n = 0;
  while (n <= max && from[n] != 0) ++n;
  if (n > max) return false;
  for (std::size_t i = 0; i < n; ++i) to[i] = static_cast<char>(from[i]);
  to[n] = '\0';
  return true;
}

// Reads the shape from a header page of either format; false when the
// fields a rebuild needs are not plausible.  (ndx.cpp, ntx.cpp)
bool ndxShape(const unsigned char *header, std::size_t length, IndexShape *out);
bool ntxShape(const unsigned char *header, std::size_t length, IndexShape *out);

// Receives the sorted pairs, in (key, record) order.
class PairSink {
 public:
  virtual int put(const unsigned char *key, RNum record) = 0;

 protected:
  ~PairSink() = default;
};

// The external sorter.  Every block and temporary file it takes is given
// back by its destructor, on every path.
class PairSorter {
 public:
  PairSorter(const char *base, std::size_t keylen, bool numeric);
  ~PairSorter();
  PairSorter(const PairSorter &) = delete;
  PairSorter &operator=(const PairSorter &) = delete;

  // Takes the memory for the pairs: what the budget allows, no more than
  // `expected` pairs need (the records of the table), and where that much
  // cannot be had, half as much again and again: the sort then spills to
  // run files sooner.  0, or -1 with TfErr set (3202 when not even
  // kMinPairs pairs fit).
  int start(std::size_t expected);
  // Pairs held in memory before a run is spilled.
  std::size_t capacity() const { return capacity_; }
  static constexpr std::size_t kMinPairs = 64;
  int add(const unsigned char *key, RNum record);
  int finish(PairSink *sink);
  std::uint32_t count() const { return count_; }
  int runsWritten() const { return runsWritten_; }

  struct Run {
    char name[kTempNameMax];  // a temporary file of core's createTemporary
    HdlT handle;
    std::uint32_t entries;
    int level;
  };
  struct Item {
    std::uint64_t prefix;
    std::uint32_t slot;
    RNum record;
  };

 private:
  int spill();
  int mergeRuns(int from, int to, PairSink *sink);
  void sortMemory();

  const char *base_;
  std::size_t keylen_;
  bool numeric_;
  std::size_t capacity_ = 0;  // pairs the memory holds
  std::size_t held_ = 0;
  std::uint32_t count_ = 0;
  Item *items_ = nullptr;
  unsigned char *keys_ = nullptr;
  Run *runs_ = nullptr;
  int nruns_ = 0;
  int runsWritten_ = 0;
};

// What the tree builders of both arrangements (build.cpp,
// classic_build.cpp) share: one page image per level, the pages numbered
// from 1 in the order they are completed, and a unique index's refusal of
// two equal keys.
class PageBuilder : public PairSink {
 public:
  NNum root() const { return root_; }
  NNum nextPage() const { return next_; }

 protected:
  PageBuilder(SlotT *s, unsigned char *images) : s_(s), images_(images) {}
  ~PageBuilder() = default;

  unsigned char *image(int level) {
    return images_ + static_cast<std::size_t>(level) * imageSize(s_);
  }
  // 0, or 3209 when a unique index meets the key of the pair before.
  int takePair(const unsigned char *key, RNum record);
  // Writes the image of `level` as the next page; the page, or 0 with
  // TfErr set.
  NNum writeNext(int level);

  SlotT *s_;
  NNum root_ = 1;

 private:
  unsigned char *images_;  // one page image per level
  bool have_ = false;
  unsigned char last_[TF_KEY_MAX] = {};
  RNum lastRecord_ = 0;
  NNum next_ = 1;
};

// Builds the tree of the sorter's pairs into the open index slot `handle`,
// whose file holds only its header and empty root (build.cpp).  A unique
// index refuses the first two equal keys with 3209 (noteDuplicate keeps
// their records).  0 with the slot's root and page count set, or -1.
int buildTree(HdlNdx handle, PairSorter *sorter);
void noteDuplicate(RNum a, RNum b);
// Forgets the records of the last refused build (build.cpp).
void forgetDuplicate();

}  // namespace tf::ix

#endif  // FILELIB_INDEX_REBUILD_H
