// listing.h - an old (1.6.8) listing database made with the library, for the
// converter's fuzz seeds and the fault campaign: the old table of 15 fields
// and its NDX index on the upper-cased board name (40 bytes, unique), with
// board names in mixed case and in an order unlike the key order.
#ifndef FUZZ_LISTING_H
#define FUZZ_LISTING_H

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "filelib/filelib.h"

namespace fuzz {

inline std::vector<TvarT> oldListingSchema() {
  struct Row {
    const char *name;
    int width;
  };
  static const Row rows[] = {{"USER", 25},     {"BBSNAME", 40},  {"LOCATION", 40},
                             {"SYSOP", 40},    {"PHONE", 13},    {"BAUD", 6},
                             {"HOURS", 20},    {"FIDOADDR", 40}, {"SOFTWARE", 40},
                             {"FEE", 20},      {"COMMENT1", 40}, {"COMMENT2", 40},
                             {"COMMENT3", 40}, {"VERIFIED", 1}};
  std::vector<TvarT> schema;
  for (const Row &r : rows) {
    TvarT f{};
    std::snprintf(f.fnam, sizeof f.fnam, "%s", r.name);
    f.ftyp = 'C';
    f.flen = static_cast<unsigned char>(r.width);
    schema.push_back(f);
  }
  TvarT date{};
  std::snprintf(date.fnam, sizeof date.fnam, "VERDATE");
  date.ftyp = 'D';
  date.flen = 8;
  schema.push_back(date);
  return schema;
}

// The board name of listing n (from 1): unique ignoring case, mixed case,
// and numbered so that record order and key order differ.
inline std::string boardName(long n) {
  char buf[41];
  long scrambled = (n * 500009) % 1000003;
  std::snprintf(buf, sizeof buf, "%s Board %07ld", n % 2 ? "the" : "The", scrambled);
  return buf;
}

// Offsets of the members of the old record structure.
constexpr std::size_t kOldUser = 0;
constexpr std::size_t kOldBbsName = 26;
constexpr std::size_t kOldVerified = 26 + 41 * 2 + 41 + 14 + 7 + 21 + 41 * 2 + 21 + 41 * 3;
constexpr std::size_t kOldVerDate = kOldVerified + 2;
constexpr std::size_t kOldSize = kOldVerDate + 4;
static_assert(kOldSize == 26 + 41 + 41 + 41 + 14 + 7 + 21 + 41 + 41 + 21 + 41 + 41 + 41 + 2 + 4,
              "old listing structure");

// The 40-byte key of a board name: upper-cased ASCII, blank-padded.
inline std::string listingKey(const std::string &name) {
  std::string key(40, ' ');
  for (std::size_t i = 0; i < name.size() && i < 40; ++i) {
    char c = name[i];
    key[i] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return key;
}

// Writes `base`.DBF and `base`.NDX holding `count` listings; true on success.
// The index is built in record order, so its pages split the way a real
// index of unsorted insertions does.
inline bool makeOldListings(const char *base, long count) {
  std::vector<TvarT> schema = oldListingSchema();
  std::vector<char> name(base, base + std::strlen(base) + 1);
  if (TFDCREATE(name.data(), static_cast<IntT>(schema.size()), schema.data()) != 0)
    return false;
  char expr[] = "UPPER(BBSNAME)";
  if (TFICREATE(name.data(), 40, 'C', 0, expr) != 0) return false;
  HdlDbf t = TFDOPEN(name.data());
  HdlNdx x = TFIOPEN(name.data());
  bool ok = t > 0 && x > 0;
  std::vector<unsigned char> rec(kOldSize);
  for (long n = 1; ok && n <= count; ++n) {
    std::memset(rec.data(), 0, rec.size());
    std::string board = boardName(n);
    std::snprintf(reinterpret_cast<char *>(rec.data()) + kOldUser, 26, "user %ld", n);
    std::snprintf(reinterpret_cast<char *>(rec.data()) + kOldBbsName, 41, "%s", board.c_str());
    rec[kOldVerified] = n % 3 ? 'Y' : 'N';
    LngT day = n % 5 ? 2448000 + static_cast<LngT>(n % 4000) : 0;
    std::memcpy(rec.data() + kOldVerDate, &day, sizeof day);
    RNum r = TFDNEWREC(t);
    std::string key = listingKey(board);
    ok = r == n && TFDWRITE(t, r, rec.data()) == 0 &&
         TFIPUTKEY(x, key.data(), r) == 0;
  }
  if (t > 0 && TFDCLOSE(t) != 0) ok = false;
  if (x > 0 && TFICLOSE(x) != 0) ok = false;
  return ok;
}

// Whether the converter's stdout ends with the message of a failed run:
// of the allocation, the creation of either new file, the opens, or the
// copy and the swap.
inline bool endsWithFailureMessage(const std::string &out) {
  static const char *const endings[] = {
      "FAILURE! Aborting....\n\n",
      "\n\n\rError Creating the temporary dbf file!\n\n",
      "\n\n\rError Creating the temporary ndx file!\n\n",
      "Error!\n\nError opening files!\n\n",
      "FAILURE! New database NOT generated!\nYour old database is still on disk unmodified.\n\n",
      // A swap that could not be undone: both databases whole, the old one
      // no longer under its own names, as stderr says.
      "FAILURE! New database NOT generated!\n\n",
  };
  for (const char *e : endings) {
    std::size_t n = std::strlen(e);
    if (out.size() >= n && out.compare(out.size() - n, n, e) == 0) return true;
  }
  return false;
}

}  // namespace fuzz

#endif  // FUZZ_LISTING_H
