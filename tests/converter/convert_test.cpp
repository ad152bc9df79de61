// convert_test.cpp - the real renovo binary run on databases made for each
// test: the dialogue, the converted files, and the runs that must fail with
// the old database left as it was.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "tests/converter/harness.h"
#include "tests/support/scratch.h"

namespace renovo_test {
namespace {

namespace fs = std::filesystem;
using testing_support::readFile;
using testing_support::ScratchDir;

// Both values are Julian day numbers, the form a listing's date has in memory. The table holds the
// same day as text, so GreekExample expects 2449427 to lie in the file as 19940315.
constexpr LngT kMarch15th1994 = 2449427;  // day number of 1994-03-15
constexpr LngT kJuly4th1991 = 2448442;    // day number of 1991-07-04

// Works on whatever lies in the current directory, so a ScratchDir and an old database must be in
// place first. The default input answers the prompt with yes and has no newline.
Outcome convertHere(const std::string &input = "c") {
  return run({renovoPath(), {}, input, {}, {}});
}

// A directory iterator gives no fixed order, hence the sort. It compares bytes, so expected lists
// must put upper case before lower case.
std::vector<std::string> names() {
  std::vector<std::string> all;
  for (const auto &e : fs::directory_iterator(".")) all.push_back(e.path().filename().string());
  std::sort(all.begin(), all.end());
  return all;
}

using Names = std::vector<std::string>;

// The old database of the worked example: gamma, Alpha, beta in record
// order, which their index yields as Alpha, beta, gamma.
std::vector<OLD_BBS> greekListings() {
  // Alpha is given no date, which covers the blank date field. DeletedListingIsCopiedAsLive also
  // counts on Alpha being record 2.
  return {listing("gamma", "Greta Gray", kMarch15th1994), listing("Alpha", "Al Ames"),
          listing("beta", "Bea Brown", kJuly4th1991)};
}

// Either case of c converts, with or without a newline. Another key or a bare newline declines
// with exit 0, while end of input prints the same abort text but exits 1.
TEST(Dialogue, PromptAnswers) {
  struct Case {
    std::string input;
    int exitCode;
    bool converts;
  } cases[] = {{"c", 0, true},  {"C", 0, true},   {"c\n", 0, true},
               {"x", 0, false}, {"\n", 0, false}, {"", 1, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE("input \"" + c.input + "\"");
    ScratchDir dir;
    makeOldDatabase(greekListings());
    auto before = snapshot();
    Outcome o = convertHere(c.input);
    EXPECT_EQ(o.exitCode, c.exitCode) << o.err;
    EXPECT_EQ(o.out, kBanner + (c.converts ? kSuccess : kAborted));
    if (c.converts) continue;
    auto after = snapshot();
    // The snapshot in before was taken ahead of the run and has no report file, so the report must
    // go before the maps can be equal.
    after.erase("rnvo_mem.err");
    EXPECT_EQ(after, before) << "an abort touches no file besides the report";
    EXPECT_TRUE(fs::exists("rnvo_mem.err"));
  }
}

// The directory starts empty and must end empty: these runs have to finish before the checker
// creates its report.
TEST(Dialogue, HelpVersionAndOtherArguments) {
  ScratchDir dir;
  for (const char *a : {"--help", "--version"}) {
    Outcome o = run({renovoPath(), {a}, "", {}, {}});
    EXPECT_EQ(o.exitCode, 0) << a;
    EXPECT_NE(o.out.find("renovo"), std::string::npos) << a;
    EXPECT_EQ(o.err, "") << a;
  }
  // The first list spells out its type because the element type of the braced range is deduced
  // from it; the bare lists then convert to that type. The c on stdin would start a conversion if
  // a run got as far as the prompt.
  for (std::vector<std::string> args :
       {std::vector<std::string>{"-x"}, {"--help", "--version"}, {"dialbook.dbf"}}) {
    Outcome o = run({renovoPath(), args, "c", {}, {}});
    EXPECT_EQ(o.exitCode, 2) << args[0];
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "usage: renovo [--help | --version | --check]\n");
  }
  EXPECT_EQ(names(), Names{}) << "no file is touched, not even the report";
}

TEST(Dialogue, ReportFileCannotBeCreated) {
  ScratchDir dir;
  makeOldDatabase(greekListings());
  fs::create_directory("rnvo_mem.err");
  auto before = snapshot();
  Outcome o = convertHere();
  EXPECT_EQ(o.exitCode, 3);
  EXPECT_EQ(o.out, "") << "the checker ends the run before anything is printed";
  EXPECT_NE(o.err.find("rnvo_mem.err\" (Is a directory)"), std::string::npos)
      << "the cause is named: " << o.err;
  EXPECT_EQ(snapshot(), before);

  // Switched off, the checker needs no report file.
  o = run({renovoPath(), {}, "c", {{"DRMD", "OFF"}}, {}});
  EXPECT_EQ(o.exitCode, 0) << o.err;
  EXPECT_EQ(o.out, kBanner + kSuccess);
}

TEST(Convert, GreekExample) {
  ScratchDir dir;
  std::vector<OLD_BBS> old = greekListings();
  makeOldDatabase(old);
  Outcome o = convertHere();
  ASSERT_EQ(o.exitCode, 0) << o.err;
  EXPECT_EQ(o.out, kBanner + kSuccess);
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(names(), (Names{"dialbook.dbf", "dialbook.ndx", "rnvo_mem.err"}));

  NewDatabase db = readNewDatabase();
  ASSERT_TRUE(db.schemaOk);
  ASSERT_EQ(db.records.size(), 3u);
  // Old records 2, 3 and 1, the order in which the old index yields them. New records are written
  // in that order, so entry i here is new record i + 1.
  const OLD_BBS *inKeyOrder[] = {&old[1], &old[2], &old[0]};
  const char *names[] = {"ALPHA", "BETA", "GAMMA"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(sameListing(db.records[i], expectedNew(*inKeyOrder[i]))) << "record " << i + 1;
    EXPECT_EQ(std::string(db.records[i].expflag), "Y");
    EXPECT_EQ(LngT{db.records[i].verified_date}, LngT{inKeyOrder[i]->verified_date});
  }
  EXPECT_TRUE(db.uniqueIndex);
  ASSERT_EQ(db.index.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(db.index[i].first, padded(names[i], 40));
    EXPECT_EQ(db.index[i].second, i + 1);
  }

  // The bytes as they lie in the new table: 545-byte header, 415-byte
  // records; BBSNAME at 28 and VERDATE at 407 of a record.
  auto bytes = readFile("dialbook.dbf");
  ASSERT_EQ(bytes.size(), 545u + 3 * 415u);
  // rec counts from 1 and off from 0, where the deletion flag lies. Record 3 begins at 545 + 2 *
  // 415 = 1375, so its name at offset 27 starts at byte 1402. The date at 407 fills the last 8
  // bytes of the 415.
  auto field = [&](int rec, std::size_t off, std::size_t len) {
    return std::string(bytes.begin() + 545 + (rec - 1) * 415 + off,
                       bytes.begin() + 545 + (rec - 1) * 415 + off + len);
  };
  EXPECT_EQ(field(1, 0, 1), " ");
  EXPECT_EQ(field(1, 26, 1), "Y");
  EXPECT_EQ(field(3, 27, 40), padded("GAMMA", 40));
  EXPECT_EQ(field(3, 407, 8), "19940315");
  EXPECT_EQ(field(2, 407, 8), "19910704");
  // Alpha has no date, and a missing date is stored as eight spaces, not as zeros.
  EXPECT_EQ(field(1, 407, 8), "        ");

  // The pointer comes from a temporary vector, which lives until the whole initializer has been
  // evaluated, so the string can still copy from it.
  std::string report(reinterpret_cast<const char *>(readFile("rnvo_mem.err").data()),
                     readFile("rnvo_mem.err").size());
  EXPECT_NE(report.find("DrMD start"), std::string::npos) << report;
  EXPECT_NE(report.find("0 overrun(s), 0 unreleased block(s), 0 bad release(s)"), std::string::npos)
      << report;
}

TEST(Convert, BlankFieldsAndNonAsciiNames) {
  ScratchDir dir;
  OLD_BBS blank = listing("");
  // Each field is overwritten up to its terminator, so it keeps the length listing() gave it and
  // differs from an empty string.
  for (char *f : {blank.user, blank.location, blank.sysop, blank.phone, blank.baud, blank.hours,
                  blank.fido_addr, blank.bbs_software, blank.fee, blank.comment1, blank.comment2,
                  blank.comment3, blank.verified})
    for (char *c = f; *c != '\0'; ++c) *c = ' ';
  // Only 'a' to 'z' are upper-cased, whatever the locale: a Latin-1 e
  // acute (0xE9) stays as it is.
  makeOldDatabase({blank, listing("Zed's Place"), listing("caf\xe9 noir")});
  // In UTF-8 the byte 0xE9 followed by a space is no valid character, so a conversion that
  // followed the locale would stumble over it.
  Outcome o = run({renovoPath(), {}, "c", {{"LC_ALL", "C.UTF-8"}}, {}});
  ASSERT_EQ(o.exitCode, 0) << o.err;
  NewDatabase db = readNewDatabase();
  ASSERT_EQ(db.records.size(), 3u);
  // A space sorts below every letter, so the blank name comes first, then CAF and ZED, though the
  // old records had ZED second.
  EXPECT_TRUE(sameListing(db.records[0], expectedNew(blank)));
  EXPECT_EQ(std::string(db.records[0].bbsname), std::string(40, ' '));
  EXPECT_EQ(std::string(db.records[1].bbsname), padded("CAF\xe9 NOIR", 40));
  EXPECT_EQ(std::string(db.records[2].bbsname), padded("ZED'S PLACE", 40));
}

TEST(Convert, TheOldTablesLanguageDriverByteIsKept) {
  constexpr std::size_t kLangDriver = 29;  // header offset of the byte
  // None, CP850 (a door's usual), 1252, and a byte that names no code page.
  for (unsigned char driver : {0x00, 0x02, 0x57, 0x42}) {
    ScratchDir dir;
    makeOldDatabase(greekListings());
    auto bytes = readFile("dialbook.dbf");
    bytes[kLangDriver] = driver;
    testing_support::writeFile("dialbook.dbf", bytes);
    Outcome o = convertHere();
    ASSERT_EQ(o.exitCode, 0) << o.err;
    EXPECT_EQ(readFile("dialbook.dbf")[kLangDriver], driver) << int(driver);
    EXPECT_EQ(readNewDatabase().records.size(), 3u);
  }
}

TEST(Convert, DeletedListingIsCopiedAsLive) {
  ScratchDir dir;
  makeOldDatabase(greekListings());
  // Mark record 2 (Alpha) deleted: header length at 8, record length at 10.
  auto bytes = readFile("dialbook.dbf");
  // Both lengths are 16-bit values with the low byte first.
  std::size_t hdr = bytes[8] | bytes[9] << 8, rec = bytes[10] | bytes[11] << 8;
  // Record 1 starts at hdr, so hdr + rec is the first byte of record 2, its deletion flag. The
  // index is not touched and still lists the record.
  bytes[hdr + rec] = '*';
  testing_support::writeFile("dialbook.dbf", bytes);
  Outcome o = convertHere();
  ASSERT_EQ(o.exitCode, 0) << o.err;
  NewDatabase db = readNewDatabase();
  ASSERT_TRUE(db.schemaOk) << "every record reads back live";
  ASSERT_EQ(db.records.size(), 3u);
  EXPECT_EQ(std::string(db.records[0].bbsname), padded("ALPHA", 40));
}

// An empty table still goes through the swap, with its own closing message. The schema check tells
// a new empty table from the old one left in place.
TEST(Convert, EmptyDatabaseBecomesEmptyNewOne) {
  ScratchDir dir;
  makeOldDatabase({});
  Outcome o = convertHere();
  EXPECT_EQ(o.exitCode, 0) << o.err;
  EXPECT_EQ(o.out, kBanner + kEmptyDone);
  EXPECT_EQ(names(), (Names{"dialbook.dbf", "dialbook.ndx", "rnvo_mem.err"}));
  NewDatabase db = readNewDatabase();
  EXPECT_TRUE(db.schemaOk);
  EXPECT_TRUE(db.records.empty());
  EXPECT_TRUE(db.index.empty());
}

TEST(Convert, UpperCaseNamesAndPermissionsAreKept) {
  ScratchDir dir;
  makeOldDatabase(greekListings(), false, "DIALBOOK.DBF", "DIALBOOK.NDX");
  // The two files get different modes, so a conversion that gave both the same mode, or exchanged
  // them, would fail below.
  fs::permissions("DIALBOOK.DBF", fs::perms(0640));
  fs::permissions("DIALBOOK.NDX", fs::perms(0604));
  Outcome o = convertHere();
  ASSERT_EQ(o.exitCode, 0) << o.err;
  EXPECT_EQ(o.out, kBanner + kSuccess);
  EXPECT_EQ(names(), (Names{"DIALBOOK.DBF", "DIALBOOK.NDX", "rnvo_mem.err"}));
  EXPECT_EQ(fs::status("DIALBOOK.DBF").permissions(), fs::perms(0640));
  EXPECT_EQ(fs::status("DIALBOOK.NDX").permissions(), fs::perms(0604));
  NewDatabase db = readNewDatabase();
  EXPECT_EQ(db.records.size(), 3u);
  EXPECT_EQ(db.index.size(), 3u);
}

// Acme and ACME are different names but give the same upper-case key, so the clash shows when the
// second one is inserted. Zeta as record 1 keeps old numbers apart from new ones: in key order the
// pair would be records 1 and 2, yet the message must name old records 2 and 3.
TEST(Convert, DuplicateBoardNamesFailInTheCopy) {
  ScratchDir dir;
  makeOldDatabase({listing("Zeta"), listing("Acme"), listing("ACME")}, true);
  auto before = snapshot();
  Outcome o = convertHere();
  EXPECT_EQ(o.exitCode, 1);
  EXPECT_EQ(o.out, kBanner + kCopyFailed);
  EXPECT_NE(o.err.find("\"ACME\""), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("old record 2"), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("old record 3"), std::string::npos) << o.err;
  auto after = snapshot();
  after.erase("rnvo_mem.err");
  EXPECT_EQ(after, before) << "old files unchanged, new ones removed";
}

TEST(Convert, MissingOldTable) {
  ScratchDir dir;
  makeOldDatabase(greekListings());
  fs::remove("dialbook.dbf");
  Outcome o = convertHere();
  EXPECT_EQ(o.exitCode, 1);
  EXPECT_EQ(o.out, kBanner + kOldRefused);
  EXPECT_NE(o.err.find("there is no dialbook.dbf in " + fs::current_path().string()),
            std::string::npos)
      << o.err;
  EXPECT_NE(o.err.find("run renovo in the door's directory"), std::string::npos) << o.err;
  EXPECT_EQ(names(), (Names{"dialbook.ndx"})) << "nothing created, not even the report";
}

// Old databases of another layout are refused at the opens, untouched.
TEST(Convert, ForeignLayoutsAreRefused) {
  // Each altered layout differs from the accepted one in a single property, so the refusal can
  // have no other cause. Messages count fields from 1: element 1 is reported as field 2, element
  // 14 as field 15.
  std::vector<TvarT> narrowName(OldBbsFields, OldBbsFields + kOldBbsFieldCount);
  narrowName[1].flen = 30;
  std::vector<TvarT> dateAsText(OldBbsFields, OldBbsFields + kOldBbsFieldCount);
  dateAsText[14].ftyp = 'C';
  struct Case {
    const char *what;
    std::vector<TvarT> fields;
    int keylen;
    char keytype;
    const char *reason;
  } cases[] = {
      {"already converted",
       {NewBbsFields, NewBbsFields + kNewBbsFieldCount},
       40,
       'C',
       "has 16 fields"},
      {"narrow board name", narrowName, 40, 'C', "field 2 is BBSNAME C 30"},
      {"date as text", dateAsText, 40, 'C', "field 15 is VERDATE C 8"},
      {"short index key",
       {OldBbsFields, OldBbsFields + kOldBbsFieldCount},
       20,
       'C',
       "keys are 20 characters"},
      {"numeric index",
       {OldBbsFields, OldBbsFields + kOldBbsFieldCount},
       40,
       'N',
       "keys are numbers"},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    ASSERT_EQ(TFDCREATE(const_cast<StrP>("dialbook"), static_cast<IntT>(c.fields.size()),
                        c.fields.data()),
              0);
    ASSERT_EQ(TFICREATE(const_cast<ChrP>("dialbook"), static_cast<BytT>(c.keylen), c.keytype, 0,
                        const_cast<ChrP>("UPPER(BBSNAME)")),
              0);
    auto before = snapshot();
    Outcome o = convertHere();
    EXPECT_EQ(o.exitCode, 1);
    EXPECT_EQ(o.out, kBanner + kOpenFailed);
    EXPECT_NE(o.err.find(c.reason), std::string::npos) << o.err;
    // Compares just the files that were there before, since a run refused at the opens may leave
    // its temporary pair and its report beside them.
    for (const auto &[name, bytes] : before) EXPECT_EQ(readFile(name), bytes) << name;
  }
}

}  // namespace
}  // namespace renovo_test
