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

#include "converter/old_database.h"
#include "filelib/core/ascii.h"
#include "filelib/filelib.h"

namespace fuzz {

inline std::vector<TvarT> oldListingSchema() {
  return {OldBbsFields, OldBbsFields + kOldBbsFieldCount};
}

// The board name of listing n (from 1): unique ignoring case, mixed case,
// and numbered so that record order and key order differ.
inline std::string boardName(long n) {
  char buf[41];
  long scrambled = (n * 500009) % 1000003;
  std::snprintf(buf, sizeof buf, "%s Board %07ld", n % 2 ? "the" : "The", scrambled);
  return buf;
}

// The old index's key of a board name: upper-cased and blank-padded to 40.
inline std::string listingKey(const std::string &name) {
  std::string key(40, ' ');
  for (std::size_t i = 0; i < name.size() && i < key.size(); ++i) key[i] = tf::asciiUpper(name[i]);
  return key;
}

// Writes `base`.DBF and `base`.NDX holding `count` listings; true on success.
// The index is built in record order, so its pages split the way a real
// index of unsorted insertions does.
inline bool makeOldListings(const char *base, long count) {
  renovo::OldDatabaseWriter writer;
  bool ok = writer.create(base);
  for (long n = 1; ok && n <= count; ++n) {
    OLD_BBS listing{};
    std::snprintf(listing.user, sizeof listing.user, "user %ld", n);
    std::snprintf(listing.bbsname, sizeof listing.bbsname, "%s", boardName(n).c_str());
    listing.verified[0] = n % 3 ? 'Y' : 'N';
    listing.verified_date = n % 5 ? 2448000 + static_cast<LngT>(n % 4000) : 0;
    ok = writer.add(listing) == n;
  }
  return writer.close() && ok;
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
