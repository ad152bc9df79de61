// vfp_read.cpp - reads every field of every record of a table through the
// library, as run.sh times it beside dbfread and python-dbf: each record
// read into the record buffer (TFDREAD), each field's value as text by its
// position (TFDGETFLDAT), each memo field's memo (TFDGETMEMO), with both
// files read ahead (TFBUFFER).  Prints the
// records read and a checksum of the bytes of every value.
//
//   vfp_read TABLE
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "filelib/filelib.h"

namespace {

// The sum of the bytes of a value: every byte is looked at once.
std::uint64_t checksum(const char *p, std::size_t n) {
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < n; ++i) sum += static_cast<unsigned char>(p[i]);
  return sum;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: vfp_read TABLE\n");
    return 2;
  }
  TfForceExts = 0;
  TfForceBufs = 0;
  TfFileMode = TF_MODE_RDONLY | TF_MODE_BINARY;
  HdlDbf h = TFDOPEN(argv[1]);
  if (h < 0) {
    std::fprintf(stderr, "vfp_read: %s: %s\n", argv[1], TFERRTEXT(TfErr));
    return 1;
  }
  const SlotT &slot = TfFile[h];
  // Records and memos are read in file order: read ahead in both files, as
  // dbftool does.
  if (TFBUFFER(h, TF_BUFFER_READAHEAD) < 0 ||
      ((slot.flags & TF_FLAG_MEMOOPEN) && TFBUFFER(slot.memo, TF_BUFFER_READAHEAD) < 0)) {
    std::fprintf(stderr, "vfp_read: buffering: %s\n", TFERRTEXT(TfErr));
    return 1;
  }
  std::vector<IntT> holds(static_cast<std::size_t>(slot.nflds));
  for (IntT i = 0; i < slot.nflds; ++i) holds[static_cast<std::size_t>(i)] = TFDFLDHOLDS(h, i);
  std::vector<char> memo(1 << 16);
  char text[256];
  std::uint64_t sum = 0;
  RNum records = TFDSIZE(h);
  for (RNum r = 1; r <= records; ++r) {
    if (TFDREAD(h, r, nullptr) < 0) {
      std::fprintf(stderr, "vfp_read: record %ld: %s\n", static_cast<long>(r), TFERRTEXT(TfErr));
      return 1;
    }
    for (IntT i = 0; i < slot.nflds; ++i) {
      const IntT kind = holds[static_cast<std::size_t>(i)];
      if (kind == TF_HOLDS_MEMO || kind == TF_HOLDS_BINARY_MEMO) {
        LngT n = TFDGETMEMO(h, slot.fields[i].fnam, memo.data(), static_cast<LngT>(memo.size()));
        if (n < 0) return 1;
        sum += checksum(memo.data(), std::min(static_cast<std::size_t>(n), memo.size()));
        continue;
      }
      IntT n = TFDGETFLDAT(h, i, text, sizeof text);
      if (n < 0) return 1;
      sum += checksum(text, static_cast<std::size_t>(n));
    }
  }
  TFDCLOSE(h);
  std::printf("%ld records, checksum %llu\n", static_cast<long>(records),
              static_cast<unsigned long long>(sum));
  return 0;
}
