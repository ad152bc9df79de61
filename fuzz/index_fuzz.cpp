// index_fuzz.cpp - libFuzzer target for index files, built once for NDX
// (fuzz_ndx) and once for NTX (fuzz_ntx, FUZZ_NTX defined).
//
// Input: one option byte, then the bytes of the index file.  The target
// opens the index, walks it in key order (up to a bound), inserts a few
// keys, closes it, opens it again and walks it again: a walk that gets to
// the end must meet every key whose insertion was acknowledged.  Whatever
// the bytes, no call may crash, read or write outside its buffers, hang,
// or keep a slot, a block or a descriptor; a failure must carry an error
// code; an index that the library closed without error must open again.
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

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

char kName[] = "fz";

using Entry = std::pair<std::string, RNum>;

// Walks the index in key order; a key buffer of exactly the size the
// library promises to fill catches a key copied past it.  Fills `seen` with
// the entries (key bytes, record number) and returns true when the walk
// came to its end within the bound.
bool traverse(HdlNdx h, std::set<Entry> *seen = nullptr) {
  std::size_t keylen = TfFile[h].keylen;
  std::vector<char> key(TF_KEY_MAX + 1);
  TfErr = 0;
  RNum r = TFIGETFST(h, key.data());
  for (int step = 0; r > 0 && step < kMaxSteps; ++step) {
    if (seen != nullptr) seen->emplace(std::string(key.data(), keylen), r);
    TfErr = 0;
    r = TFIGETNXT(h, key.data());
  }
  if (r < 0) fuzz::checkFailed("traversal");
  return r == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  using namespace fuzz;
  if (size < 1) return 0;
  HdlNdx h = openIndexInput(data, size, kIndexType, kFile, kName);
  if (h < 0) return 0;
  traverse(h);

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
  traverse(h);

  h = closeAndReopen(h, kName);
  if (h < 0) return 0;
  // A walk that gets through the whole tree meets every acknowledged key.
  std::set<Entry> seen;
  if (traverse(h, &seen)) {
    for (const Entry &e : acked)
      check(seen.count(e) != 0, "an acknowledged key is missing after reopening");
  }
  check(TFICLOSE(h) == 0, "closing the reopened index failed");
  checkReleased("the second TFICLOSE");
  return 0;
}
