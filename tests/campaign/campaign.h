// campaign.h - what the crash-safety tests share: an old listing database
// kept as bytes so that every run starts from the same files, and the
// judgement of a directory after a run that failed, was killed or hit a
// full disk.  The directory may hold, under the old names, the old pair
// exactly as it was or the complete converted pair; a process killed (or
// twice failed) between the two renames may leave the converted table under
// the old name with its index as temp.ndx, the state the README describes.
#ifndef TESTS_CAMPAIGN_CAMPAIGN_H
#define TESTS_CAMPAIGN_CAMPAIGN_H

#include <map>
#include <set>
#include <string>
#include <vector>

#include "converter/listings.h"
#include "tests/converter/harness.h"

namespace campaign {

using Bytes = std::vector<unsigned char>;
using Files = std::map<std::string, Bytes>;

enum class State {
  kOld,      // the old pair under the old names, byte for byte
  kNew,      // the complete converted pair under the old names
  kBetween,  // converted table as dialbook.dbf, its index as temp.ndx (any case)
  kBroken    // anything else: listings lost or mixed
};
const char *stateName(State s);

// How many runs a campaign makes: `ciRuns` in `make test`, or as many as
// FILELIB_CAMPAIGN_RUNS asks (`make campaign`).
int campaignRuns(int ciRuns);

// An old database of `count` listings, made once in a scratch directory.
class OldDatabase {
 public:
  explicit OldDatabase(long count);
  // Empties the current directory and writes the old pair into it.
  void install() const;
  long count() const { return count_; }
  const Bytes &table() const { return table_; }
  const Bytes &index() const { return index_; }
  // Whether `db` is exactly the conversion of this database: every listing
  // in key order, EXPFLAG "Y", the index in the same order.
  bool convertedIs(const renovo_test::NewDatabase &db) const;

 private:
  long count_;
  Bytes table_, index_;
  std::vector<NEW_BBS> expected_;  // in key order; empty for big databases
};

// The state of the current directory after a run on `old`.
State judge(const OldDatabase &old);

// Files of the current directory other than the pair and the report.
std::set<std::string> leftovers();

// Whether the memory checker's report of the run found a fault of the
// converter (overrun, unreleased block, bad release).
bool reportClean();

}  // namespace campaign

#endif  // TESTS_CAMPAIGN_CAMPAIGN_H
