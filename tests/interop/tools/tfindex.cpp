// tfindex.cpp - this library's index side of the interoperability tests.
//
// A small command-line front end over the public index operations:
//   tfindex mkindex NAME KEYLEN DUPS EXPR [ntx] < KEYS
//                                 create a character index, insert the keys
//   tfindex walk NAME [ntx]       traversal: "key<TAB>record" per entry
// KEYS holds "key<TAB>record" lines in insertion order; a key shorter than
// KEYLEN is padded with blanks.  "ntx" selects the NTX format (TfIndexType
// 1).  On a library failure it prints "TFERR <code> <text>" on stderr and
// exits with 3; a traversal prints the entries it got before the failure.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "filelib/filelib.h"
#include "tests/interop/tools/tfpeer_text.h"

using tfpeer::libFail;

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: tfindex mkindex NAME KEYLEN DUPS EXPR [ntx] < KEYS |"
               " walk NAME [ntx]\n");
  return 2;
}

int mkindex(char *name, int keylen, int dups, char *expr) {
  if (TFICREATE(name, static_cast<BytT>(keylen), 'C', static_cast<FlgT>(dups), expr) != 0)
    return libFail("TFICREATE");
  HdlNdx h = TFIOPEN(name);
  if (h < 0) return libFail("TFIOPEN");
  std::string line;
  std::vector<char> key(static_cast<std::size_t>(keylen) + 1);
  while (std::getline(std::cin, line)) {
    std::size_t tab = line.rfind('\t');
    if (tab == std::string::npos) return usage();
    std::fill(key.begin(), key.end(), ' ');
    std::memcpy(key.data(), line.data(), std::min<std::size_t>(tab, keylen));
    const RNum rec = static_cast<RNum>(std::strtol(line.c_str() + tab + 1, nullptr, 10));
    if (TFIPUTKEY(h, key.data(), rec) != 0) return libFail("TFIPUTKEY");
  }
  if (TFICLOSE(h) != 0) return libFail("TFICLOSE");
  return 0;
}

int walk(char *name) {
  HdlNdx h = TFIOPEN(name);
  if (h < 0) return libFail("TFIOPEN");
  const int keylen = TfFile[h].keylen;
  std::vector<char> key(TF_KEY_MAX + 1);
  RNum r = TFIGETFST(h, key.data());
  if (r < 0) return libFail("TFIGETFST");
  while (r > 0) {
    std::fwrite(key.data(), 1, static_cast<std::size_t>(keylen), stdout);
    std::printf("\t%d\n", static_cast<int>(r));
    r = TFIGETNXT(h, key.data());
  }
  if (r < 0) return libFail("TFIGETNXT");
  if (TFICLOSE(h) != 0) return libFail("TFICLOSE");
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  const std::string cmd = argc > 1 ? argv[1] : "";
  const bool ntx = argc > 2 && std::string(argv[argc - 1]) == "ntx";
  TfIndexType = ntx ? 1 : 0;
  if (cmd == "mkindex" && (argc == 6 || (argc == 7 && ntx)))
    return mkindex(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), argv[5]);
  if (cmd == "walk" && (argc == 3 || (argc == 4 && ntx))) return walk(argv[2]);
  return usage();
}
