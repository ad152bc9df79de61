// sort.cpp - the external sort of a rebuild: (key, record) pairs gather in
// memory up to the budget, are sorted there and, when more follow, written
// as a sorted run to a temporary file beside the index.  Runs are merged in
// groups of kFanIn as they pile up (so that a merge never holds more than a
// few dozen files open) and all that remain are merged once more into the
// sink.  A run file is a plain sequence of pairs:
//
//   OFFSET  SIZE    DESCRIPTION
//   0       keylen  key bytes, as in an index entry
//   keylen  4       record number, LE
//
// Items in memory carry the first eight key bytes as a number (for numeric
// keys the whole key, made orderable), so most comparisons never touch the
// key bytes.  Every block comes from ALLOCN and every file goes through the
// access layer; the destructor gives back what is left, on every path, and
// deletes the run files.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "filelib/core/codec.h"
#include "filelib/core/core.h"
#include "filelib/index/index.h"
#include "filelib/index/rebuild.h"

namespace tf::ix {

constinit thread_local std::size_t rebuildBudget = kRebuildBudget;

namespace {

constexpr int kFanIn = 16;
constexpr int kMaxRuns = kFanIn * 16;    // runs of up to 16 levels
constexpr std::size_t kIoBytes = 65024;  // one transfer: 127 * 512
constexpr std::size_t kRecBytes = 4;
constexpr std::size_t kPrefixBytes = 8;

std::uint64_t prefixOf(const unsigned char *key, std::size_t keylen, bool numeric) {
  if (numeric) return numericOrder(key);
  std::uint64_t p = 0;
  for (std::size_t i = 0; i < kPrefixBytes; ++i) p = (p << 8) | (i < keylen ? key[i] : 0u);
  return p;
}

// Buffered sequential writing of one run file.
class RunWriter final : public PairSink {
 public:
  RunWriter(PairSorter::Run *run, std::size_t keylen, unsigned char *buffer)
      : run_(run),
        entlen_(keylen + kRecBytes),
        buffer_(buffer),
        room_(kIoBytes / entlen_ * entlen_) {}
  int put(const unsigned char *key, RNum record) override {
    if (used_ + entlen_ > room_ && flush() != 0) return -1;
    std::memcpy(buffer_ + used_, key, entlen_ - kRecBytes);
    putLE32n(buffer_ + used_ + entlen_ - kRecBytes, record);
    used_ += entlen_;
    ++run_->entries;
    return 0;
  }
  int flush() {
    if (used_ == 0) return 0;
    auto n = static_cast<LenT>(used_);
    if (TFLWRITE(run_->handle, -1, buffer_, n) != n) return fail(TFE_IREINDEX_SPILL);
    used_ = 0;
    return 0;
  }

 private:
  PairSorter::Run *run_;
  std::size_t entlen_;
  unsigned char *buffer_;
  std::size_t room_;
  std::size_t used_ = 0;
};

// Buffered sequential reading of one run file.
struct RunReader {
  HdlT handle;
  PosT position;
  std::uint32_t left;     // pairs not yet read from the file
  unsigned char *buffer;  // kIoBytes
  std::size_t have;
  std::size_t at;

  // The next pair, or null at the end; `*bad` on a failed read.
  const unsigned char *next(std::size_t entlen, bool *bad) {
    if (at + entlen <= have) {
      const unsigned char *e = buffer + at;
      at += entlen;
      return e;
    }
    if (left == 0) return nullptr;
    std::size_t per = kIoBytes / entlen;
    std::size_t n = left < per ? left : per;
    auto bytes = static_cast<LenT>(n * entlen);
    if (TFLREAD(handle, position, buffer, bytes) != bytes) {
      *bad = true;
      return nullptr;
    }
    position += bytes;
    left -= static_cast<std::uint32_t>(n);
    have = bytes;
    at = entlen;
    return buffer;
  }
};

}  // namespace

PairSorter::PairSorter(const char *base, std::size_t keylen, bool numeric)
    : base_(base), keylen_(keylen), numeric_(numeric) {}

PairSorter::~PairSorter() {
  FREEN(items_);
  FREEN(keys_);
  if (runs_ == nullptr) return;
  int keep = TfErr;
  for (int i = 0; i < nruns_; ++i) {
    if (runs_[i].handle >= 0) TFLCLOSE(runs_[i].handle);
    if (runs_[i].name[0] != '\0') TFLDELETE(runs_[i].name);
  }
  TfErr = keep;
  FREEN(runs_);
}

int PairSorter::start(std::size_t expected) {
  // Merge buffers are taken when needed; the pairs get what remains of the
  // budget after a full merge's buffers, and no more than they need.
  std::size_t perPair = sizeof(Item) + keylen_;
  std::size_t reserve = static_cast<std::size_t>(kFanIn + 1) * kIoBytes;
  std::size_t room = rebuildBudget > reserve + perPair * kMinPairs ? rebuildBudget - reserve
                                                                   : perPair * kMinPairs;
  capacity_ = room / perPair;
  if (capacity_ > 0xFFFFFFFFu / perPair) capacity_ = 0xFFFFFFFFu / perPair;
  if (capacity_ > expected) capacity_ = expected < kMinPairs ? kMinPairs : expected;
  runs_ = static_cast<Run *>(ALLOCN(static_cast<DwdT>(sizeof(Run) * kMaxRuns)));
  if (runs_ == nullptr) return fail(TFE_IREINDEX_NOMEM);
  // What the process can have may be less (a limit on its address space,
  // a crowded machine): half as many pairs, until they fit.
  for (;;) {
    items_ = static_cast<Item *>(ALLOCN(static_cast<DwdT>(capacity_ * sizeof(Item))));
    keys_ = static_cast<unsigned char *>(ALLOCN(static_cast<DwdT>(capacity_ * keylen_)));
    if (items_ != nullptr && keys_ != nullptr) return 0;
    FREEN(items_);
    FREEN(keys_);
    items_ = nullptr;
    keys_ = nullptr;
    if (capacity_ / 2 < kMinPairs) return fail(TFE_IREINDEX_NOMEM);
    capacity_ /= 2;
  }
}

int PairSorter::add(const unsigned char *key, RNum record) {
  if (held_ == capacity_ && spill() != 0) return -1;
  Item &it = items_[held_];
  std::memcpy(keys_ + held_ * keylen_, key, keylen_);
  it.prefix = prefixOf(key, keylen_, numeric_);
  it.slot = static_cast<std::uint32_t>(held_);
  it.record = record;
  ++held_;
  ++count_;
  return 0;
}

void PairSorter::sortMemory() {
  const unsigned char *keys = keys_;
  std::size_t keylen = keylen_;
  bool tail = !numeric_ && keylen_ > kPrefixBytes;
  std::sort(items_, items_ + held_, [=](const Item &a, const Item &b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    if (tail) {
      int c = std::memcmp(keys + a.slot * keylen + kPrefixBytes,
                          keys + b.slot * keylen + kPrefixBytes, keylen - kPrefixBytes);
      if (c != 0) return c < 0;
    }
    return a.record < b.record;
  });
}

int PairSorter::spill() {
  sortMemory();
  if (nruns_ == kMaxRuns) return fail(TFE_IREINDEX_SPILL);
  Run &run = runs_[nruns_];
  run.entries = 0;
  run.level = 0;
  run.handle = createTemporary(base_, "rs", run.name);
  ++nruns_;
  if (run.handle < 0) return fail(TFE_IREINDEX_TEMP);
  ++runsWritten_;
  tf::Block buffer{ALLOCN(static_cast<DwdT>(kIoBytes))};
  if (buffer.p == nullptr) return fail(TFE_IREINDEX_NOMEM);
  RunWriter out(&run, keylen_, bytes(buffer.p));
  for (std::size_t i = 0; i < held_; ++i)
    if (out.put(keys_ + items_[i].slot * keylen_, items_[i].record) != 0) return -1;
  if (out.flush() != 0) return -1;
  held_ = 0;
  // A full group of one level becomes one run of the next.
  while (nruns_ >= kFanIn && runs_[nruns_ - kFanIn].level == runs_[nruns_ - 1].level) {
    int from = nruns_ - kFanIn;
    if (nruns_ == kMaxRuns) return fail(TFE_IREINDEX_SPILL);
    Run &merged = runs_[nruns_];
    merged.entries = 0;
    merged.level = runs_[from].level + 1;
    merged.handle = createTemporary(base_, "rs", merged.name);
    ++nruns_;
    if (merged.handle < 0) return fail(TFE_IREINDEX_TEMP);
    ++runsWritten_;
    RunWriter to(&merged, keylen_, bytes(buffer.p));
    if (mergeRuns(from, from + kFanIn, &to) != 0 || to.flush() != 0) return -1;
    for (int i = from; i < from + kFanIn; ++i) {
      TFLCLOSE(runs_[i].handle);
      TFLDELETE(runs_[i].name);
    }
    runs_[from] = merged;
    nruns_ = from + 1;
  }
  return 0;
}

int PairSorter::mergeRuns(int from, int to, PairSink *sink) {
  const int n = to - from;
  const std::size_t entlen = keylen_ + kRecBytes;
  tf::Block readers{ALLOCN(static_cast<DwdT>(sizeof(RunReader) * static_cast<std::size_t>(n)))};
  tf::Block buffers{ALLOCN(static_cast<DwdT>(kIoBytes * static_cast<std::size_t>(n)))};
  tf::Block heapBlock{ALLOCN(static_cast<DwdT>(sizeof(int) * static_cast<std::size_t>(n)))};
  tf::Block heads{
      ALLOCN(static_cast<DwdT>(sizeof(const unsigned char *) * static_cast<std::size_t>(n)))};
  if (readers.p == nullptr || buffers.p == nullptr || heapBlock.p == nullptr || heads.p == nullptr)
    return fail(TFE_IREINDEX_NOMEM);
  auto *r = static_cast<RunReader *>(readers.p);
  auto *heap = static_cast<int *>(heapBlock.p);
  auto *head = static_cast<const unsigned char **>(heads.p);
  bool bad = false;
  int live = 0;
  for (int i = 0; i < n; ++i) {
    r[i] = RunReader{runs_[from + i].handle,
                     0,
                     runs_[from + i].entries,
                     bytes(buffers.p) + kIoBytes * static_cast<std::size_t>(i),
                     0,
                     0};
    head[i] = r[i].next(entlen, &bad);
    if (head[i] != nullptr) heap[live++] = i;
  }
  if (bad) return fail(TFE_IREINDEX_SPILL);
  std::size_t keylen = keylen_;
  bool numeric = numeric_;
  // The heap's top is the smallest head: "after" is the heap's "less".
  auto after = [&](int a, int b) {
    int c = compareKeys(head[a], head[b], keylen, numeric);
    if (c != 0) return c > 0;
    return getLE32n(head[a] + keylen) > getLE32n(head[b] + keylen);
  };
  std::make_heap(heap, heap + live, after);
  while (live > 0) {
    std::pop_heap(heap, heap + live, after);
    int i = heap[live - 1];
    if (sink->put(head[i], getLE32n(head[i] + keylen)) != 0) return -1;
    head[i] = r[i].next(entlen, &bad);
    if (bad) return fail(TFE_IREINDEX_SPILL);
    if (head[i] == nullptr) {
      --live;
    } else {
      std::push_heap(heap, heap + live, after);
    }
  }
  return 0;
}

int PairSorter::finish(PairSink *sink) {
  if (nruns_ == 0) {
    sortMemory();
    for (std::size_t i = 0; i < held_; ++i)
      if (sink->put(keys_ + items_[i].slot * keylen_, items_[i].record) != 0) return -1;
    return 0;
  }
  if (held_ > 0 && spill() != 0) return -1;
  // The pairs' memory goes back before the last merge takes its buffers.
  FREEN(items_);
  FREEN(keys_);
  items_ = nullptr;
  keys_ = nullptr;
  return mergeRuns(0, nruns_, sink);
}

}  // namespace tf::ix
