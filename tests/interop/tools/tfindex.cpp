// tfindex.cpp - this library's index side of the interoperability tests.
//
// A small command-line front end over the public index operations:
//   tfindex mkindex NAME KEYLEN DUPS EXPR [num] [ntx] < KEYS
//                                 create an index, insert the keys
//   tfindex edit NAME [ntx] < OPS   insert ("+key<TAB>record") and delete
//                                 ("-key<TAB>record") entries of an index
//   tfindex addkeys NAME [num] [ntx] < KEYS
//                                 insert the keys into an existing index
//   tfindex walk NAME [ntx]       traversal: "key<TAB>record" per entry
//   tfindex reindex NAME TABLE [ntx]
//                                 rebuild index NAME from table TABLE
// KEYS holds "key<TAB>record" lines in insertion order; a character key
// shorter than KEYLEN is padded with blanks.  "num" makes a numeric NDX
// index (key type "N"), whose keys are decimal numbers in the text, handed
// over as 8-byte doubles; a traversal prints numeric keys as numbers.
// "ntx" selects the NTX format (TfIndexType 1).  On a library failure it prints "TFERR <code> <text>" on stderr and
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
  std::fprintf(stderr, "usage: tfindex mkindex NAME KEYLEN DUPS EXPR [num] [ntx] < KEYS |"
                       " edit NAME [ntx] < OPS | addkeys NAME [num] [ntx] < KEYS |"
                       " walk NAME [ntx|own] [back] |"
                       " reindex NAME TABLE [ntx]\n");
  return 2;
}

// Applies "key<TAB>record" lines of stdin to an open index: each is
// inserted, or with `edit` inserted after a '+' and deleted after a '-'.
// Closes the index.
int applyLines(HdlNdx h, int keylen, bool numeric, bool edit) {
  std::string line;
  std::vector<char> key(static_cast<std::size_t>(keylen) + 1);
  while (std::getline(std::cin, line)) {
    bool remove = false;
    if (edit) {
      if (line.empty() || (line[0] != '+' && line[0] != '-')) return usage();
      remove = line[0] == '-';
      line.erase(0, 1);
    }
    std::size_t tab = line.rfind('\t');
    if (tab == std::string::npos) return usage();
    std::fill(key.begin(), key.end(), ' ');
    if (numeric) {
      const DblT d = std::strtod(line.c_str(), nullptr);
      std::memcpy(key.data(), &d, sizeof d);
    } else {
      std::memcpy(key.data(), line.data(), std::min<std::size_t>(tab, keylen));
    }
    const RNum rec = static_cast<RNum>(std::strtol(line.c_str() + tab + 1, nullptr, 10));
    if (remove) {
      if (TFIDELKEY(h, key.data(), rec) != 0) return libFail("TFIDELKEY");
    } else if (TFIPUTKEY(h, key.data(), rec) != 0) {
      return libFail("TFIPUTKEY");
    }
  }
  if (TFICLOSE(h) != 0) return libFail("TFICLOSE");
  return 0;
}

int mkindex(char *name, int keylen, int dups, char *expr, bool numeric) {
  if (numeric) keylen = sizeof(DblT);
  if (TFICREATE(name, static_cast<BytT>(keylen), numeric ? 'N' : 'C', static_cast<FlgT>(dups),
                expr) != 0)
    return libFail("TFICREATE");
  HdlNdx h = TFIOPEN(name);
  if (h < 0) return libFail("TFIOPEN");
  return applyLines(h, keylen, numeric, false);
}

int edit(char *name) {
  HdlNdx h = TFIOPEN(name);
  if (h < 0) return libFail("TFIOPEN");
  return applyLines(h, TfFile[h].keylen, TfFile[h].keytype == 1, true);
}

// Inserts the "key<TAB>record" lines of stdin into the existing index
// `name` and closes it.
int addkeys(char *name, bool numeric) {
  HdlNdx h = TFIOPEN(name);
  if (h < 0) return libFail("TFIOPEN");
  return applyLines(h, TfFile[h].keylen, numeric, false);
}

// Prints the entries in key order, or with `back` walked from the last to
// the first (in the reverse of key order).
int walk(char *name, bool back) {
  HdlNdx h = TFIOPEN(name);
  if (h < 0) return libFail("TFIOPEN");
  const int keylen = TfFile[h].keylen;
  std::vector<char> key(TF_KEY_MAX + 1);
  RNum r = back ? TFIGETLST(h, key.data()) : TFIGETFST(h, key.data());
  if (r < 0) return libFail(back ? "TFIGETLST" : "TFIGETFST");
  const bool numeric = TfFile[h].keytype == 1;
  while (r > 0) {
    if (numeric) {
      DblT d = 0;
      std::memcpy(&d, key.data(), sizeof d);
      std::printf("%.17g", d);
    } else {
      std::fwrite(key.data(), 1, static_cast<std::size_t>(keylen), stdout);
    }
    std::printf("\t%d\n", static_cast<int>(r));
    r = back ? TFIGETPRV(h, key.data()) : TFIGETNXT(h, key.data());
  }
  if (r < 0) return libFail(back ? "TFIGETPRV" : "TFIGETNXT");
  if (TFICLOSE(h) != 0) return libFail("TFICLOSE");
  return 0;
}

int reindex(char *name, char *table) {
  HdlDbf t = TFDOPEN(table);
  if (t < 0) return libFail("TFDOPEN");
  if (TFIREINDEX(name, t) != 0) return libFail("TFIREINDEX");
  if (TFDCLOSE(t) != 0) return libFail("TFDCLOSE");
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  bool numeric = false, ntx = false, back = false, own = false;
  while (args.size() > 2 && (args.back() == "num" || args.back() == "ntx" ||
                             args.back() == "back" || args.back() == "own")) {
    bool &flag = args.back() == "num"    ? numeric
                 : args.back() == "ntx"  ? ntx
                 : args.back() == "back" ? back
                                         : own;
    flag = true;
    args.pop_back();
  }
  // "own" is NTX whose new files are in this library's own arrangement.
  TfIndexType = own ? TF_INDEX_NTX_OWN : ntx ? TF_INDEX_NTX : TF_INDEX_NDX;
  const std::string cmd = args.empty() ? "" : args[0];
  if (cmd == "mkindex" && args.size() == 5)
    return mkindex(args[1].data(), std::atoi(args[2].c_str()), std::atoi(args[3].c_str()),
                   args[4].data(), numeric);
  if (cmd == "addkeys" && args.size() == 2) return addkeys(args[1].data(), numeric);
  if (cmd == "walk" && args.size() == 2 && !numeric) return walk(args[1].data(), back);
  if (cmd == "edit" && args.size() == 2 && !numeric) return edit(args[1].data());
  if (cmd == "reindex" && args.size() == 3 && !numeric)
    return reindex(args[1].data(), args[2].data());
  return usage();
}
