// campaign.cpp - the old database of the campaigns and the judgement of a
// directory after a run (campaign.h).
#include "tests/campaign/campaign.h"

#include <cstdlib>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include "filelib/core/ascii.h"
#include "fuzz/listing.h"
#include "tests/support/scratch.h"

namespace campaign {

namespace fs = std::filesystem;
using testing_support::readFile;
using testing_support::writeFile;

namespace {

// Databases up to this size are checked listing by listing after a run;
// bigger ones by their counts, order and record numbers.
constexpr long kCheckedListings = 2000;

std::string upper(std::string s) {
  for (char &c : s) c = tf::asciiUpper(c);
  return s;
}

}  // namespace

const char *stateName(State s) {
  switch (s) {
    case State::kOld:
      return "old pair";
    case State::kNew:
      return "converted pair";
    case State::kBetween:
      return "converted table with temp.ndx";
    case State::kBroken:
      return "BROKEN";
  }
  // Reached only by a value outside the enumerators; the switch has no default, so a compiler can
  // warn when a new State lacks its case.
  return "?";
}

// Builds the old pair in a scratch directory and keeps both files as bytes, so install() can
// restore the same start before each run without building it again.
OldDatabase::OldDatabase(long count) : count_(count) {
  testing_support::ScratchDir dir;
  std::vector<OLD_BBS> listings;
  std::vector<std::pair<std::string, NEW_BBS>> byKey;
  for (long n = 1; n <= count; ++n) {
    // Every third listing gets 0 as its last argument: n = 3 gives 0, n = 4 gives 2449004, and n =
    // 901 wraps round to 2449001.
    OLD_BBS l = renovo_test::listing(fuzz::boardName(n), "User " + std::to_string(n),
                                     n % 3 ? 2449000 + static_cast<LngT>(n % 900) : 0);
    listings.push_back(l);
    // Above the limit expected_ stays empty, which convertedIs() takes as the sign to skip the
    // comparison of listings: 2000 listings are still compared, 100000 are not.
    if (count <= kCheckedListings)
      byKey.emplace_back(upper(renovo_test::padded(fuzz::boardName(n), kBbsNameWidth)),
                         renovo_test::expectedNew(l));
  }
  renovo_test::makeOldDatabase(listings);
  table_ = readFile("dialbook.dbf");
  index_ = readFile("dialbook.ndx");
  // Puts the expected listings in key order, so that expected_[i] stands for record i + 1 of the
  // converted table.
  std::sort(byKey.begin(), byKey.end(),
            [](const auto &a, const auto &b) { return a.first < b.first; });
  for (auto &e : byKey) expected_.push_back(e.second);
}

// Removes everything in the current directory, subdirectories included, so call it only from
// inside a scratch directory.
void OldDatabase::install() const {
  for (const auto &e : fs::directory_iterator(".")) fs::remove_all(e.path());
  writeFile("dialbook.dbf", table_);
  writeFile("dialbook.ndx", index_);
}

// The two size checks must come before the loop, which indexes records, index and expected_ up to
// count_ without further tests.
bool OldDatabase::convertedIs(const renovo_test::NewDatabase &db) const {
  if (!db.schemaOk || !db.uniqueIndex) return false;
  if (static_cast<long>(db.records.size()) != count_ ||
      static_cast<long>(db.index.size()) != count_)
    return false;
  for (long i = 0; i < count_; ++i) {
    // Records are numbered in key order, so the index yields 1, 2, 3...
    if (db.index[i].second != i + 1) return false;
    // Strictly ascending: two equal keys fail as well as two out of order.
    if (i > 0 && !(db.index[i - 1].first < db.index[i].first)) return false;
    const NEW_BBS &r = db.records[i];
    if (std::string(r.expflag) != "Y") return false;
    // Takes the full width of the name field, padding included, because the index key is compared
    // at that width.
    if (db.index[i].first != std::string(r.bbsname, kBbsNameWidth)) return false;
    if (!expected_.empty() && !renovo_test::sameListing(r, expected_[i])) return false;
  }
  return true;
}

// Judges by the files' contents alone, trying the old pair first, then the converted one, then the
// state between the renames; whatever fits none is kBroken.
State judge(const OldDatabase &old) {
  bool hasTable = fs::exists("dialbook.dbf"), hasIndex = fs::exists("dialbook.ndx");
  if (hasTable && hasIndex && readFile("dialbook.dbf") == old.table() &&
      readFile("dialbook.ndx") == old.index())
    return State::kOld;
  if (hasTable && hasIndex && old.convertedIs(renovo_test::readNewDatabase("dialbook")))
    return State::kNew;
  // Killed between the renames: the converted table is in place, its index
  // still temp.ndx, the old index and the old table's second name beside.
  const char *found = TFLFINDNAME(const_cast<StrP>("temp.ndx"));
  std::string tempName = found != nullptr ? found : "";
  bool tempTable = TFLFINDNAME(const_cast<StrP>("temp.dbf")) != nullptr;
  // An old dialbook.ndx may be present or not, but a remaining temp.dbf rules this state out.
  if (hasTable && !tempName.empty() && !tempTable) {
    // The pair is copied under matching names for readNewDatabase(), leaving the judged directory
    // as it was; the process id keeps test processes running at once apart.
    fs::path scratch = fs::temp_directory_path() /
                       ("campaign-between-" + std::to_string(::getpid()));
    fs::create_directories(scratch);
    fs::copy_file("dialbook.dbf", scratch / "dialbook.dbf", fs::copy_options::overwrite_existing);
    fs::copy_file(tempName, scratch / "dialbook.ndx", fs::copy_options::overwrite_existing);
    bool complete = old.convertedIs(renovo_test::readNewDatabase((scratch / "dialbook").c_str()));
    fs::remove_all(scratch);
    if (complete) return State::kBetween;
  }
  return State::kBroken;
}

// Names are compared with exact case, and subdirectories count too.
std::set<std::string> leftovers() {
  std::set<std::string> rest;
  for (const auto &e : fs::directory_iterator(".")) {
    std::string n = e.path().filename().string();
    if (n != "dialbook.dbf" && n != "dialbook.ndx" && n != "rnvo_mem.err") rest.insert(n);
  }
  return rest;
}

// Returns true when none of the three fault words occurs in the report, so an empty text passes.
bool reportClean() {
  Bytes b = readFile("rnvo_mem.err");
  std::string text(b.begin(), b.end());
  for (const char *fault : {"OVERRUN", "NOT RELEASED", "BAD RELEASE"})
    if (text.find(fault) != std::string::npos) return false;
  return true;
}

int campaignRuns(int ciRuns) {
  const char *more = std::getenv("FILELIB_CAMPAIGN_RUNS");
  return more != nullptr && std::atoi(more) > 0 ? std::atoi(more) : ciRuns;
}

}  // namespace campaign
