// hostile_test.cpp - the real renovo binary in directories and on databases
// as other programs, crashed runs and careless or hostile users leave them:
// another run holding the directory, links planted under the names the run
// creates, stale temporary names in any case, a header that disagrees with
// the file, an index that reaches only part of the table or a record
// twice, a database too big for 32-bit positions, old files the user may
// only read, names that clash by case.  Whatever the directory holds, no
// listing is lost and nothing outside the directory is written.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <set>

#include <gtest/gtest.h>

#include "tests/converter/harness.h"
#include "tests/support/scratch.h"

namespace renovo_test {
namespace {

namespace fs = std::filesystem;
using testing_support::readFile;
using testing_support::ScratchDir;
using testing_support::writeFile;
using Bytes = std::vector<unsigned char>;

// The record count in a table header: 4 bytes, little-endian, at 4.  A
// 1.6.8 listing table has a 513-byte header (15 fields) and 414-byte
// records.
constexpr std::size_t kHdrRecCount = 4;
constexpr unsigned kOldHeaderLength = 513;
constexpr unsigned kOldRecordLength = 414;

Outcome convertHere() { return run({renovoPath(), {}, "c", {}, {}}); }

std::vector<OLD_BBS> listings(int n) {
  std::vector<OLD_BBS> all;
  for (int i = 0; i < n; ++i) all.push_back(listing("Board " + std::to_string(100 + i)));
  return all;
}

// The directory holds exactly the converted pair of `n` listings (and the
// report), every listing in place.
void expectConverted(std::size_t n) {
  EXPECT_EQ(testing_support::namesHere(),
            (std::set<std::string>{"dialbook.dbf", "dialbook.ndx", "rnvo_mem.err"}));
  EXPECT_FALSE(fs::is_symlink("dialbook.dbf"));
  EXPECT_FALSE(fs::is_symlink("dialbook.ndx"));
  NewDatabase db = readNewDatabase();
  EXPECT_TRUE(db.schemaOk);
  EXPECT_EQ(db.records.size(), n);
  EXPECT_EQ(db.index.size(), n);
}

// Everything that was in the directory is there byte for byte, and the run
// added nothing but what `added` names.
void expectUnchanged(const std::map<std::string, Bytes> &before,
                     const std::set<std::string> &added = {"rnvo_mem.err"}) {
  auto after = snapshot();
  for (const std::string &n : added) after.erase(n);
  EXPECT_EQ(after, before);
}

// Both `renovo --check` and a run refuse the database in this directory,
// naming `cause` on stderr; the run prints `failure` after the banner, and
// neither changes anything.
void expectCheckAndRunRefuse(const std::string &failure, const std::string &cause) {
  auto before = snapshot();
  Outcome check = run({renovoPath(), {"--check"}, "", {}, {}});
  EXPECT_EQ(check.exitCode, 1) << check.out;
  EXPECT_NE(check.err.find(cause), std::string::npos) << check.err;
  EXPECT_EQ(snapshot(), before);
  Outcome o = convertHere();
  EXPECT_EQ(o.exitCode, 1) << o.out;
  EXPECT_EQ(o.out, kBanner + failure);
  EXPECT_NE(o.err.find(cause), std::string::npos) << o.err;
  expectUnchanged(before);
}

void putLE32(Bytes &b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(v >> (8 * i));
}

// Another process holds the directory: this run touches nothing, not even
// the memory checker's report, and names the holder.
TEST(Hostile, AnotherRunHoldsTheDirectory) {
  ScratchDir dir;
  makeOldDatabase(listings(3));
  int fd = ::open(".", O_RDONLY | O_DIRECTORY);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  auto before = snapshot();
  Outcome o = convertHere();
  EXPECT_EQ(o.exitCode, 1);
  EXPECT_EQ(o.out, "");
  EXPECT_NE(o.err.find("process " + std::to_string(::getpid()) + " ("), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("holds the lock of this directory"), std::string::npos) << o.err;
  expectUnchanged(before, {});
  ::close(fd);  // the lock goes with the descriptor: the next run converts
  o = convertHere();
  EXPECT_EQ(o.exitCode, 0) << o.err;
  expectConverted(3);
}

// Links planted under the names the run creates: the run removes the name
// and creates its own file, so neither the old pair nor a file outside the
// directory is ever written through them.
TEST(Hostile, LinksUnderTheNamesTheRunCreates) {
  struct Case {
    const char *name;
    const char *target;  // in the door directory, or "../outside"
    bool hard;
  } cases[] = {
      {"temp.DBF", "dialbook.dbf", false},   {"temp.dbf", "dialbook.dbf", false},
      {"temp.DBF", "dialbook.dbf", true},    {"temp.NDX", "dialbook.ndx", true},
      {"temp.ndx", "dialbook.ndx", false},   {"temp.DBF", "../outside", false},
      {"temp.NDX", "../outside", false},     {"rnvo_mem.err", "../outside", false},
      {"rnvo_old.dbf", "../outside", false}, {"rnvo_old.dbf", "dialbook.dbf", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.hard ? "hard" : "symbolic") + " link " + c.name + " -> " + c.target);
    ScratchDir scratch;
    writeFile("outside", Bytes(100, 'x'));
    fs::permissions("outside", fs::perms(0600));
    fs::create_directory("door");
    fs::current_path("door");
    makeOldDatabase(listings(200));
    if (c.hard)
      fs::create_hard_link(c.target, c.name);
    else
      fs::create_symlink(c.target, c.name);
    Outcome o = convertHere();
    EXPECT_EQ(o.exitCode, 0) << o.err;
    EXPECT_EQ(o.out, kBanner + kSuccess);
    expectConverted(200);
    EXPECT_EQ(readFile("../outside"), Bytes(100, 'x'));
    EXPECT_EQ(fs::status("../outside").permissions(), fs::perms(0600));
  }
}

// Stale temporary names in several cases at once, and a stale second name
// of the old table: all are removed, and the run converts.
TEST(Hostile, StaleNamesInAnyCase) {
  const std::vector<std::vector<std::string>> cases = {
      {"temp.dbf", "TEMP.DBF"},
      {"temp.ndx", "TEMP.NDX", "Temp.Ndx"},
      {"rnvo_old.dbf"},
      {"temp.DBF", "temp.NDX", "rnvo_old.dbf", "RNVO_OLD.DBF"},
  };
  for (const auto &stale : cases) {
    SCOPED_TRACE(stale.front() + " and others");
    ScratchDir dir;
    makeOldDatabase(listings(5));
    for (const std::string &n : stale) writeFile(n, Bytes(7, 'z'));
    Outcome o = convertHere();
    EXPECT_EQ(o.exitCode, 0) << o.err;
    EXPECT_EQ(o.out, kBanner + kSuccess);
    expectConverted(5);
  }
}

// The old table's size against its header: a table whose header counts
// fewer or more records than it holds, or that was cut short, is refused
// before anything is created; up to 127 end-of-file marks (0x1A) after the
// last record are padding and accepted.
TEST(Hostile, HeaderThatDisagreesWithTheFile) {
  struct Case {
    const char *what;
    int listings;         // in the table as written
    int indexed;          // listings the index was made from
    long headerCount;     // -1: as written
    long sizeChange;      // bytes added to (or cut from) the end
    unsigned char added;  // the byte added
    unsigned char last;   // 0, or the last byte added instead of `added`
    bool converts;
  } cases[] = {
      {"count 0, records there, empty index", 200, 0, 0, 0, 0, 0, false},
      {"count 0, records there, full index", 200, 200, 0, 0, 0, 0, false},
      {"count beyond the records", 3, 3, 4, 0, 0, 0, false},
      {"last record cut short", 3, 3, -1, -100, 0, 0, false},
      {"a stray byte after the records", 3, 3, -1, 1, 'x', 0, false},
      {"end-of-file marks, then a stray byte", 3, 3, -1, 5, 0x1A, 'x', false},
      {"128 end-of-file marks", 3, 3, -1, 128, 0x1A, 0, false},
      {"one end-of-file mark", 3, 3, -1, 1, 0x1A, 0, true},
      {"two end-of-file marks", 3, 3, -1, 2, 0x1A, 0, true},
      {"127 end-of-file marks, a file transfer's padding", 3, 3, -1, 127, 0x1A, 0, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    makeOldDatabase(listings(c.indexed));
    Bytes index = readFile("dialbook.ndx");
    makeOldDatabase(listings(c.listings));
    writeFile("dialbook.ndx", index);
    Bytes table = readFile("dialbook.dbf");
    if (c.headerCount >= 0) putLE32(table, kHdrRecCount, static_cast<std::uint32_t>(c.headerCount));
    if (c.sizeChange < 0) table.erase(table.end() + c.sizeChange, table.end());
    for (long i = 0; i < c.sizeChange; ++i) table.push_back(c.added);
    if (c.last != 0) table.back() = c.last;
    writeFile("dialbook.dbf", table);
    auto before = snapshot();
    Outcome o = convertHere();
    if (c.converts) {
      EXPECT_EQ(o.exitCode, 0) << o.err;
      expectConverted(static_cast<std::size_t>(c.listings));
      continue;
    }
    EXPECT_EQ(o.exitCode, 1);
    EXPECT_EQ(o.out, kBanner + kOldRefused);
    std::string expected = std::to_string(
        kOldHeaderLength + (c.headerCount >= 0 ? c.headerCount : c.listings) * kOldRecordLength);
    EXPECT_NE(o.err.find(expected + " bytes in all"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("file is " + std::to_string(table.size()) + " bytes"), std::string::npos)
        << o.err;
    expectUnchanged(before);
  }
}

// A record length other than 1 + the sum of the field widths would have
// every field taken from other bytes: the check and the run refuse the old
// table unopened, whatever the file's length, and change nothing.
TEST(Hostile, RecordLengthThatDisagreesWithTheFields) {
  constexpr std::size_t kHdrRecLen = 10;  // 2 bytes, little-endian
  for (unsigned reclen : {kOldRecordLength + 1, kOldRecordLength - 1}) {
    SCOPED_TRACE(reclen);
    ScratchDir dir;
    makeOldDatabase(listings(3));
    Bytes table = readFile("dialbook.dbf");
    table[kHdrRecLen] = static_cast<unsigned char>(reclen & 0xFF);
    table[kHdrRecLen + 1] = static_cast<unsigned char>(reclen >> 8);
    table.resize(kOldHeaderLength + 3 * reclen, ' ');  // the length agrees with the header
    writeFile("dialbook.dbf", table);
    expectCheckAndRunRefuse(kOldRefused, "716");
  }
}

// A deletion mark other than a blank or '*' is damage: the listing is
// neither live nor deleted, so the check and the run refuse the database
// (the run in its copy) and change nothing, whether the index reaches the
// record or not.
TEST(Hostile, DeletionMarkThatIsNeitherLiveNorDeleted) {
  struct Case {
    const char *what;
    unsigned char mark;
    int indexed;  // of the 3 listings, the first `indexed` are in the index
    int record;   // whose mark is damaged
  } cases[] = {
      {"0x14, not reached", 0x14, 2, 3},
      {"NUL, not reached", 0x00, 2, 3},
      {"a digit, not reached", '1', 2, 3},
      {"0x14, reached", 0x14, 3, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    makeOldDatabase(listings(c.indexed));
    Bytes index = readFile("dialbook.ndx");
    makeOldDatabase(listings(3));
    writeFile("dialbook.ndx", index);
    Bytes table = readFile("dialbook.dbf");
    table[kOldHeaderLength + static_cast<std::size_t>(c.record - 1) * kOldRecordLength] = c.mark;
    writeFile("dialbook.dbf", table);
    expectCheckAndRunRefuse(kCopyFailed, "library error 809");
  }
}

// An index that does not reach every live listing, reaches one twice or
// names a record beyond the table fails the copy: old pair untouched, new
// pair removed, and stderr says how to rebuild the index.  Records that
// the index misses because they are deleted are only noted.
TEST(Hostile, IndexThatReachesPartOfTheTable) {
  struct Case {
    const char *what;
    int listings, indexed;
    int deletedFrom;  // records from this number on are marked deleted; 0 none
    bool twice;       // the index also gives record 1 the key of another board
    const char *says;
  } cases[] = {
      {"index of 200 of 1001 listings", 1001, 200, 0, false, "does not reach 801 of the live"},
      {"the records it misses are live but one", 10, 4, 6, false, "does not reach 1 of the live"},
      {"index beyond the table", 3, 5, 0, false, "names record 4, but dialbook.dbf holds 3"},
      {"a record reached twice", 4, 4, 0, true, "reaches old record 1 twice"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    makeOldDatabase(listings(c.indexed));
    if (c.twice) {
      HdlNdx x = TFIOPEN(const_cast<StrP>("dialbook"));
      ASSERT_GT(x, 0);
      std::string key = padded("ZZZ LAST BOARD", 40);
      ASSERT_EQ(TFIPUTKEY(x, key.data(), 1), 0);
      ASSERT_EQ(TFICLOSE(x), 0);
    }
    Bytes index = readFile("dialbook.ndx");
    makeOldDatabase(listings(c.listings));
    writeFile("dialbook.ndx", index);
    if (c.deletedFrom > 0) {
      Bytes table = readFile("dialbook.dbf");
      for (int r = c.deletedFrom; r <= c.listings; ++r)
        table[kOldHeaderLength + static_cast<std::size_t>(r - 1) * kOldRecordLength] = '*';
      writeFile("dialbook.dbf", table);
    }
    auto before = snapshot();
    Outcome o = convertHere();
    EXPECT_EQ(o.exitCode, 1);
    EXPECT_EQ(o.out, kBanner + kCopyFailed);
    EXPECT_NE(o.err.find(c.says), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("rebuild the index with `dbftool reindex dialbook.ndx dialbook.dbf`"),
              std::string::npos)
        << o.err;
    EXPECT_EQ(o.err.find("board name"), std::string::npos) << o.err;
    expectUnchanged(before);
  }

  // Every record the index misses is deleted: converted, with a note.
  ScratchDir dir;
  makeOldDatabase(listings(4));
  Bytes index = readFile("dialbook.ndx");
  makeOldDatabase(listings(10));
  writeFile("dialbook.ndx", index);
  Bytes table = readFile("dialbook.dbf");
  for (int r = 5; r <= 10; ++r)
    table[kOldHeaderLength + static_cast<std::size_t>(r - 1) * kOldRecordLength] = '*';
  writeFile("dialbook.dbf", table);
  Outcome o = convertHere();
  EXPECT_EQ(o.exitCode, 0) << o.err;
  EXPECT_NE(o.err.find("6 deleted listings"), std::string::npos) << o.err;
  expectConverted(4);
}

// A database past 2 GiB, or whose conversion passes it, is no longer
// refused for its size: it is opened and its records are read.  The old
// table is a sparse file whose header claims the records, so its size
// agrees; the records past the three listings read as zeros, and the copy
// stops at the first of them as damaged, leaving the old files as they were.
// (A whole conversion of that size is the large campaign's.)
TEST(Hostile, DatabaseBeyondTwoGibibytes) {
  struct Case {
    long records;
    const std::string *out;
    const char *says;
  } cases[] = {
      // The old table fits in 2 GiB, the converted one (a byte more per
      // record) would not.
      {5180000, &kCopyFailed, "reading record 4 of dialbook.dbf"},
      // The old table itself is beyond 2 GiB, and beyond 4 GiB.
      {5200000, &kCopyFailed, "reading record 4 of dialbook.dbf"},
      {10400000, &kCopyFailed, "reading record 4 of dialbook.dbf"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.records);
    ScratchDir dir;
    makeOldDatabase(listings(3));
    Bytes head = readFile("dialbook.dbf");
    putLE32(head, kHdrRecCount, static_cast<std::uint32_t>(c.records));
    writeFile("dialbook.dbf", head);
    std::uintmax_t size = kOldHeaderLength + std::uintmax_t(c.records) * kOldRecordLength;
    fs::resize_file("dialbook.dbf", size);
    Bytes index = readFile("dialbook.ndx");
    Outcome o = convertHere();
    EXPECT_EQ(o.exitCode, 1);
    EXPECT_EQ(o.out, kBanner + *c.out);
    EXPECT_NE(o.err.find(c.says), std::string::npos) << o.err;
    EXPECT_EQ(fs::file_size("dialbook.dbf"), size);
    Bytes now(head.size());
    {
      std::ifstream in("dialbook.dbf", std::ios::binary);
      in.read(reinterpret_cast<char *>(now.data()), static_cast<std::streamsize>(now.size()));
    }
    EXPECT_EQ(now, head);
    EXPECT_EQ(readFile("dialbook.ndx"), index);
  }
}

// Names that clash by case are named, not reported as a bare code.
TEST(Hostile, NamesThatClashByCase) {
  ScratchDir dir;
  makeOldDatabase(listings(3));
  makeOldDatabase(listings(2), false, "DIALBOOK.DBF", "other.ndx");
  fs::remove("other.ndx");
  auto before = snapshot();
  Outcome o = convertHere();
  EXPECT_EQ(o.exitCode, 1);
  EXPECT_EQ(o.out, kBanner + kOpenFailed);
  EXPECT_NE(o.err.find("differ only in case"), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("dialbook.dbf"), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("DIALBOOK.DBF"), std::string::npos) << o.err;
  expectUnchanged(before, {"rnvo_mem.err", "temp.DBF", "temp.NDX"});
}

// The cases that need an unprivileged user (root ignores file modes): run
// as nobody, in a door directory that nobody may write.
class AsNobody : public ::testing::Test {
 protected:
  static constexpr uid_t kNobody = 65534;
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run renovo as another user";
    fs::permissions(scratch_.path(), fs::perms(0755));
  }
  Outcome convertAsNobody(std::map<std::string, std::string> env = {}) {
    return run({"/usr/bin/setpriv",
                {"--reuid=65534", "--regid=65534", "--clear-groups", renovoPath()},
                "c",
                std::move(env),
                {}});
  }
  static void own(const char *name, uid_t uid) { ASSERT_EQ(::chown(name, uid, uid), 0); }
  ScratchDir scratch_;
};

// Old files that the user may only read, owned by another user, in a
// directory the user may write: opened read-only, converted, and the
// converted pair keeps their permission bits.
TEST_F(AsNobody, ReadOnlyOldFilesConvert) {
  makeOldDatabase(listings(20));
  for (const char *n : {"dialbook.dbf", "dialbook.ndx"}) fs::permissions(n, fs::perms(0444));
  own(".", kNobody);
  Outcome o = convertAsNobody();
  EXPECT_EQ(o.exitCode, 0) << o.err;
  EXPECT_EQ(o.out, kBanner + kSuccess);
  EXPECT_EQ(o.err, "") << "a successful run has nothing to warn about";
  expectConverted(20);
  EXPECT_EQ(fs::status("dialbook.dbf").permissions(), fs::perms(0444));
}

// Without read access to the old table, or without write access to the
// directory, the run fails with the file's name and the cause.
TEST_F(AsNobody, MissingAccessIsNamed) {
  struct Case {
    const char *what;
    bool dirWritable;
    const std::string *out;
    const char *says;
  } cases[] = {
      {"old table unreadable", true, &kOpenFailed,
       "dialbook.dbf cannot be opened: permission denied"},
      {"directory not writable", false, &kTableNotCreated, "needs write access to the directory"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto &e : fs::directory_iterator(".")) fs::remove_all(e.path());
    makeOldDatabase(listings(3));
    if (c.dirWritable) {
      fs::permissions("dialbook.dbf", fs::perms(0600));
      own(".", kNobody);
    } else {
      own(".", 0);  // the memory checker could not write its report either
    }
    auto before = snapshot();
    Outcome o = convertAsNobody(c.dirWritable
                                    ? std::map<std::string, std::string>{}
                                    : std::map<std::string, std::string>{{"DRMD", "OFF"}});
    EXPECT_EQ(o.exitCode, 1);
    EXPECT_EQ(o.out, kBanner + *c.out);
    EXPECT_NE(o.err.find(c.says), std::string::npos) << o.err;
    for (const auto &[name, bytes] : before) {
      if (name.rfind("dialbook", 0) == 0) {
        EXPECT_EQ(readFile(name), bytes) << name;
      }
    }
  }
}

// `renovo --check` as a user who may read the old pair but not write the
// directory: the conversion could not run there, and the check says so
// rather than "can be converted".
TEST_F(AsNobody, CheckNamesADirectoryItCannotWrite) {
  makeOldDatabase(listings(5));
  own(".", 0);
  auto before = snapshot();
  Outcome o = run({"/usr/bin/setpriv",
                   {"--reuid=65534", "--regid=65534", "--clear-groups", renovoPath(), "--check"},
                   "",
                   {},
                   {}});
  EXPECT_EQ(o.exitCode, 1) << o.err;
  EXPECT_EQ(o.out, "");
  EXPECT_NE(o.err.find("this directory cannot be written (Permission denied)"), std::string::npos)
      << o.err;
  EXPECT_EQ(o.err.find("can be converted"), std::string::npos) << o.err;
  EXPECT_EQ(snapshot(), before);
}

// Stale names that the user cannot remove (a sticky directory, another
// user's files).  A stale second name of the old table does not block the
// run: the swap takes another spelling and the stale file stays as it was.
// A stale temporary name, which the run must create afresh, makes it stop
// before it creates anything, saying which file is in the way.
TEST_F(AsNobody, UnremovableStaleNames) {
  struct Case {
    const char *name;
    bool converts;
  } cases[] = {{"rnvo_old.dbf", true}, {"TEMP.DBF", false}, {"temp.ndx", false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    fs::permissions(".", fs::perms(0755));
    for (const auto &e : fs::directory_iterator(".")) fs::remove_all(e.path());
    makeOldDatabase(listings(7));
    own("dialbook.dbf", kNobody);
    own("dialbook.ndx", kNobody);
    writeFile(c.name, Bytes(9, 's'));
    fs::permissions(".", fs::perms(01777));
    auto before = snapshot();
    Outcome o = convertAsNobody();
    EXPECT_EQ(readFile(c.name), Bytes(9, 's'));
    if (c.converts) {
      EXPECT_EQ(o.exitCode, 0) << o.err;
      EXPECT_EQ(o.out, kBanner + kSuccess);
      fs::remove(c.name);
      expectConverted(7);
      continue;
    }
    EXPECT_EQ(o.exitCode, 1);
    EXPECT_EQ(o.out, kBanner + kTableNotCreated);
    EXPECT_NE(o.err.find(std::string("a stale ") + c.name + " cannot be removed"),
              std::string::npos)
        << o.err;
    expectUnchanged(before);
  }
}

// An old pair owned by another user in a directory with the sticky bit:
// the swap could not replace it, so the run stops before it creates
// anything, naming the sticky bit, instead of failing after the copy.
TEST_F(AsNobody, StickyDirectoryWithAnotherUsersPairStopsBeforeTheCopy) {
  makeOldDatabase(listings(7));
  fs::permissions(".", fs::perms(01777));
  auto before = snapshot();
  Outcome o = convertAsNobody();
  EXPECT_EQ(o.exitCode, 1);
  EXPECT_EQ(o.out, kBanner + kTableNotCreated);
  EXPECT_NE(o.err.find("sticky bit"), std::string::npos) << o.err;
  expectUnchanged(before);
  // The owner of the pair converts it there.
  own("dialbook.dbf", kNobody);
  own("dialbook.ndx", kNobody);
  o = convertAsNobody();
  EXPECT_EQ(o.exitCode, 0) << o.err;
  expectConverted(7);
}

}  // namespace
}  // namespace renovo_test
