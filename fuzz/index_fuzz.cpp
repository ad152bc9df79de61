// index_fuzz.cpp - libFuzzer target for index files, built once for NDX
// (fuzz_ndx) and once for NTX (fuzz_ntx, FUZZ_NTX defined).
//
// Input: one option byte, then the bytes of the index file.  The target
// opens the index, walks it in key order both ways (up to a bound), seeks a
// few keys and steps from them, inserts a few keys, closes it, opens it
// again and walks it again.  Whatever the bytes, no call may crash, read or
// write outside its buffers, hang, or keep a slot, a block or a descriptor;
// a failure must carry an error code; an index that the library closed
// without error must open again.  And what the library hands out must be
// true: a walk that gets to its end is in key order, the walk backwards is
// its mirror image, a seek finds what the walk says it should, and after
// the insertions a complete walk holds every entry of the first walk and
// every acknowledged insertion, and no (key, record) pair more often than
// the first walk did (a crafted file may hold a pair twice already; an
// insertion must never double one).
// Numeric keys that are NaN compare equal to every key, so a tree that
// holds one has no order these checks could rely on: the order of a walk is
// checked only between keys that are numbers, and seeks and counts only in
// trees without a NaN.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "filelib/core/codec.h"
#include "filelib/core/core.h"
#include "fuzz/harness.h"

namespace {

#ifdef FUZZ_NTX
constexpr BytT kIndexType = 1;
const char *const kFile = "fz.NTX";
#else
constexpr BytT kIndexType = 0;
const char *const kFile = "fz.NDX";
#endif

constexpr int kMaxSteps = 5000;
constexpr int kInserts = 6;
constexpr int kSeeks = 4;

char kName[] = "fz";

using Entry = std::pair<std::string, RNum>;

bool numeric(HdlNdx h) { return TfFile[h].keytype != 0; }

bool isNaN(HdlNdx h, const std::string &key) {
  return numeric(h) &&
         std::isnan(tf::getLEDouble(reinterpret_cast<const unsigned char *>(key.data())));
}

// The index's key order over the first `length` bytes: <0, 0, >0.
int order(HdlNdx h, const std::string &a, const std::string &b, std::size_t length) {
  if (numeric(h)) {
    double x = tf::getLEDouble(reinterpret_cast<const unsigned char *>(a.data()));
    double y = tf::getLEDouble(reinterpret_cast<const unsigned char *>(b.data()));
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  return std::memcmp(a.data(), b.data(), length);
}

// Walks the index in one direction; a key buffer of exactly the size the
// library promises to fill catches a key copied past it.  Fills `seen` with
// the entries (key bytes, record number) in the order met and returns true
// when the walk came to its end within the bound.
bool walk(HdlNdx h, bool forwards, std::vector<Entry> *seen = nullptr) {
  std::size_t keylen = TfFile[h].keylen;
  std::vector<char> key(keylen + 1);
  TfErr = 0;
  RNum r = forwards ? TFIGETFST(h, key.data()) : TFIGETLST(h, key.data());
  for (int step = 0; r > 0 && step < kMaxSteps; ++step) {
    if (seen != nullptr) seen->emplace_back(std::string(key.data(), keylen), r);
    TfErr = 0;
    r = forwards ? TFIGETNXT(h, key.data()) : TFIGETPRV(h, key.data());
  }
  if (r < 0) fuzz::checkFailed(forwards ? "forward walk" : "backward walk");
  return r == 0;
}

// What a complete forward walk must be: in key order.  A NaN between two
// keys orders with both, so the keys on either side of it have no order to
// check.
void checkWalk(HdlNdx h, const std::vector<Entry> &got) {
  const Entry *last = nullptr;
  for (const Entry &e : got) {
    if (isNaN(h, e.first)) {
      last = nullptr;
      continue;
    }
    if (last != nullptr)
      fuzz::check(order(h, last->first, e.first, e.first.size()) <= 0,
                  "a walk returns a key before the one returned before it");
    last = &e;
  }
}

// Seeks keys made from the input and checks each result against the
// complete walk `all` (when there is one, without NaN keys), then steps
// both ways from it.
void seekSome(HdlNdx h, const std::uint8_t *data, std::size_t size, const std::vector<Entry> *all) {
  const std::size_t keylen = TfFile[h].keylen;
  std::vector<char> key(keylen), buf(keylen + 1);
  for (int i = 0; i < kSeeks; ++i) {
    for (std::size_t j = 0; j < keylen; ++j)
      key[j] = static_cast<char>(data[(i * 17 + j * 5) % size] ^ (i * 37));
    const std::size_t length = numeric(h) ? keylen : 1 + data[i % size] % keylen;
    const std::string sought(key.data(), keylen);
    TfErr = 0;
    RNum r = TFISEEK(h, key.data(), static_cast<LenT>(length), buf.data());
    if (r < 0) {
      fuzz::checkFailed("TFISEEK");
      continue;
    }
    if (all != nullptr && !isNaN(h, sought)) {
      auto hit = std::find_if(all->begin(), all->end(), [&](const Entry &e) {
        return order(h, e.first, sought, length) >= 0;
      });
      fuzz::check(r == (hit == all->end() ? 0 : hit->second),
                  "a seek finds another entry than the walk says");
      if (r > 0)
        fuzz::check(std::memcmp(buf.data(), hit->first.data(), keylen) == 0,
                    "a seek returns another key than the walk says");
    }
    TfErr = 0;
    if (TFIGETPRV(h, buf.data()) < 0) fuzz::checkFailed("TFIGETPRV after TFISEEK");
    TfErr = 0;
    if (TFIGETNXT(h, buf.data()) < 0) fuzz::checkFailed("TFIGETNXT after TFIGETPRV");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  using namespace fuzz;
  if (size < 1) return 0;
  HdlNdx h = openIndexInput(data, size, kIndexType, kFile, kName);
  if (h < 0) return 0;
  std::vector<Entry> original, backwards;
  const bool complete = walk(h, true, &original);
  if (complete) {
    checkWalk(h, original);
    if (walk(h, false, &backwards)) {
      std::reverse(backwards.begin(), backwards.end());
      check(backwards == original, "the walk backwards is not the forward walk reversed");
    }
  }
  // A NaN orders with every key, so a walk that holds one has no order a
  // seek could be checked against.
  bool anyNaN = std::any_of(original.begin(), original.end(),
                            [&](const Entry &e) { return isNaN(h, e.first); });
  seekSome(h, data, size, complete && !anyNaN ? &original : nullptr);

  // Keys of the index's own length, in a buffer of exactly that length;
  // their bytes come from the input so that they land anywhere in the tree.
  std::size_t keylen = TfFile[h].keylen;
  if (keylen == 0) keylen = 1;
  std::vector<char> key(keylen);
  std::set<Entry> acked;
  for (int i = 0; i < kInserts; ++i) {
    for (std::size_t j = 0; j < keylen; ++j)
      key[j] = static_cast<char>(data[(i * 31 + j) % size] + i);
    TfErr = 0;
    if (TFIPUTKEY(h, key.data(), i + 1) < 0)
      checkFailed("TFIPUTKEY");
    else
      acked.emplace(std::string(key.data(), keylen), i + 1);
  }
  walk(h, true);

  h = closeAndReopen(h, kName);
  if (h < 0) return 0;
  // A walk that gets through the whole tree meets every entry the first
  // walk met and every acknowledged key, none twice, in order.
  // A NaN key makes the tree's order uncheckable (it orders with every
  // key), so a damaged tree with one can walk cleanly through a page twice:
  // the counts are checked only on trees without NaN keys.
  std::vector<Entry> after;
  if (walk(h, true, &after) && !anyNaN &&
      std::none_of(after.begin(), after.end(), [&](const Entry &e) { return isNaN(h, e.first); })) {
    checkWalk(h, after);
    std::map<Entry, int> seen, before;
    for (const Entry &e : after) ++seen[e];
    for (const Entry &e : original) ++before[e];
    for (const Entry &e : acked)
      check(seen.count(e) != 0, "an acknowledged key is missing after reopening");
    if (complete) {
      for (const Entry &e : original)
        check(seen.count(e) != 0, "an entry of the input is missing after the insertions");
      for (const auto &[e, n] : seen)
        check(n <= before[e] + static_cast<int>(acked.count(e)),
              "an entry appears more often after the insertions than before");
    }
  }
  check(TFICLOSE(h) == 0, "closing the reopened index failed");
  checkReleased("the second TFICLOSE");
  return 0;
}
