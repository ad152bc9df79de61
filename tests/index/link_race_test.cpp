// A co-tenant who may write the directory renames a symbolic link over the
// name of a file the library created, at each moment the library still
// uses that name: a pack's temporary table, a rebuild's temporary index,
// a table just created and opened again.  The link points at a file
// outside the directory.  Whatever the moment, the call fails, nothing is
// written through the link (the outside file keeps its bytes and mode) and
// the old table or index is as it was.  The link is a symbolic one or a
// hard one.  The swap is made from inside the seam, just before the chosen
// call, so every moment is hit exactly.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "tests/index/index_fixture.h"

namespace index_test {
namespace {

namespace fs = std::filesystem;
namespace seam = tf::seam;
using Bytes = std::vector<unsigned char>;
using testing_support::readFile;

StrP S(const char *name) { return const_cast<StrP>(name); }

// The call before which the swap happens.
enum class Moment { kOpen, kChmod, kSync, kLookBeforeRename, kRename };

struct Intruder {
  static Moment moment;
  static std::string prefix;  // the swapped name is the entry that starts so
  static std::string outside;
  static bool hard;  // a hard link to the outside file instead of a symbolic one
  static bool swapped;

  // Renames a fresh link to the outside file over the victim's name.
  static void swap() {
    if (swapped) return;
    for (const auto &e : fs::directory_iterator(".")) {
      std::string name = e.path().filename().string();
      if (name.rfind(prefix, 0) != 0 || fs::is_symlink(e.symlink_status())) continue;
      ::unlink("intruder");
      int made = hard ? ::link(outside.c_str(), "intruder")
                      : ::symlink(outside.c_str(), "intruder");
      if (made != 0 || ::rename("intruder", name.c_str()) != 0) std::abort();
      swapped = true;
      return;
    }
  }
  static bool victim(const char *path) {
    const char *base = std::strrchr(path, '/');
    return std::string(base != nullptr ? base + 1 : path).rfind(prefix, 0) == 0;
  }
  static int open(const char *path, int flags, mode_t mode) {
    if (moment == Moment::kOpen && victim(path) && !(flags & O_CREAT)) swap();
    return seam::kRealSys.open(path, flags, mode);
  }
  static int fchmod(int fd, mode_t mode) {
    if (moment == Moment::kChmod) swap();
    return seam::kRealSys.fchmod(fd, mode);
  }
  static int fsync(int fd) {
    if (moment == Moment::kSync) swap();
    return seam::kRealSys.fsync(fd);
  }
  static int lstat(const char *path, struct stat *st) {
    if (moment == Moment::kLookBeforeRename && victim(path)) swap();
    return seam::kRealSys.lstat(path, st);
  }
  static int rename(const char *from, const char *to) {
    if (moment == Moment::kRename && victim(from)) swap();
    return seam::kRealSys.rename(from, to);
  }
  static int exchange(const char *from, const char *to) {
    if (moment == Moment::kRename && victim(from)) swap();
    return seam::kRealSys.exchange(from, to);
  }

  Intruder(Moment m, const std::string &p, const std::string &o, bool h) {
    moment = m;
    prefix = p;
    outside = o;
    hard = h;
    swapped = false;
    seam::sys.open = open;
    seam::sys.fchmod = fchmod;
    seam::sys.fsync = fsync;
    seam::sys.lstat = lstat;
    seam::sys.rename = rename;
    seam::sys.exchange = exchange;
  }
  ~Intruder() { seam::sys = seam::kRealSys; }
};
Moment Intruder::moment;
std::string Intruder::prefix;
std::string Intruder::outside;
bool Intruder::hard;
bool Intruder::swapped;

// A root-only file of another directory, and what it held.
struct OutsideFile {
  fs::path dir;
  std::string path;
  Bytes bytes{'s', 'e', 'c', 'r', 'e', 't'};
  OutsideFile() {
    char tmpl[] = "/tmp/filelib-outside-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) std::abort();
    dir = tmpl;
    path = (dir / "secret").string();
    testing_support::writeFile(path, bytes);
    ::chmod(path.c_str(), 0600);
  }
  ~OutsideFile() { fs::remove_all(dir); }
  void expectUnchanged() const {
    EXPECT_EQ(readFile(path), bytes);
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
  }
};

// A table "tab" of one field KEY C(4) with four records, the second and
// third deleted, and an index "tab.ndx" on KEY; the table is left open.
HdlDbf tableWithIndex() {
  TvarT fields[] = {{"KEY", 'C', 4, 0}};
  if (TFDCREATE(S("tab"), 1, fields) != 0) return -1;
  HdlDbf t = TFDOPEN(S("tab"));
  for (const char *key : {"dddd", "cccc", "bbbb", "aaaa"}) {
    RNum r = TFDNEWREC(t);
    std::memcpy(TfFile[t].recbuf + 1, key, 4);
    if (r < 0 || TFDWRITE(t, r, nullptr) != 0) return -1;
  }
  if (TFDDELETE(t, 2) != 0 || TFDDELETE(t, 3) != 0) return -1;
  TfIndexType = 0;
  if (TFIREINDEXAS(S("tab.ndx"), t, 0, 4, 'C', 1, S("KEY")) != 0) return -1;
  return t;
}

struct Case {
  const char *what;
  Moment moment;
};
constexpr Case kMoments[] = {{"before the fchmod", Moment::kChmod},
                             {"before the fsync", Moment::kSync},
                             {"before the look at the name", Moment::kLookBeforeRename},
                             {"just before the swap into place", Moment::kRename}};

TEST(LinkRace, PackWritesNothingThroughALinkOverItsTemporaryFile) {
  for (const Case &c : kMoments)
    for (bool hard : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.what << (hard ? ", hard link" : ", symbolic link"));
      testing_support::ScratchDir dir;
      OutsideFile outside;
      HdlDbf t = tableWithIndex();
      ASSERT_GT(t, 0) << TfErr << " " << errno;
      Bytes old = readFile("tab.DBF");
      IntT rc;
      {
        Intruder intruder(c.moment, "tab.DBF.pack", outside.path, hard);
        rc = TFDPACK(t);
        EXPECT_TRUE(Intruder::swapped);
      }
      EXPECT_EQ(rc, -1);
      EXPECT_EQ(TfErr, TFE_DPACK_RENAME);
      outside.expectUnchanged();
      if (c.moment != Moment::kRename) {
        EXPECT_EQ(readFile("tab.DBF"), old);
      }
      TFDCLOSE(t);
    }
}

TEST(LinkRace, RebuildWritesNothingThroughALinkOverItsTemporaryIndex) {
  Case moments[std::size(kMoments) + 1] = {{"before an open by name", Moment::kOpen}};
  std::copy(std::begin(kMoments), std::end(kMoments), moments + 1);
  for (const Case &c : moments)
    for (bool hard : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.what << (hard ? ", hard link" : ", symbolic link"));
      testing_support::ScratchDir dir;
      OutsideFile outside;
      HdlDbf t = tableWithIndex();
      ASSERT_GT(t, 0);
      Bytes old = readFile("tab.NDX");
      IntT rc;
      {
        Intruder intruder(c.moment, "tab.NDX.rb", outside.path, hard);
        rc = TFIREINDEX(S("tab.ndx"), t);
        EXPECT_TRUE(Intruder::swapped);
      }
      EXPECT_EQ(rc, -1);
      outside.expectUnchanged();
      if (c.moment != Moment::kRename) {
        EXPECT_EQ(readFile("tab.NDX"), old);
      }
      TFDCLOSE(t);
    }
}

// A table created here and opened again by name opens only while the name
// still holds it; the link is refused, not opened.
TEST(LinkRace, ATableCreatedHereIsNotOpenedThroughALinkOverItsName) {
  for (bool hard : {false, true}) {
    SCOPED_TRACE(hard ? "hard link" : "symbolic link");
    testing_support::ScratchDir dir;
    OutsideFile outside;
    TvarT fields[] = {{"KEY", 'C', 4, 0}};
    ASSERT_EQ(TFDCREATE(S("new"), 1, fields), 0);
    HdlDbf t;
    {
      Intruder intruder(Moment::kOpen, "new.DBF", outside.path, hard);
      TfFileMode = TF_MODE_RDWR | TF_MODE_BINARY;
      t = TFDOPEN(S("new"));
      EXPECT_TRUE(Intruder::swapped);
    }
    EXPECT_EQ(t, -1);
    EXPECT_EQ(TFLCOPYMODE(S("new.DBF"), S("new.DBF")), -1);
    EXPECT_EQ(TFLSYNCFILE(S("new.DBF")), -1);
    outside.expectUnchanged();
  }
}

}  // namespace
}  // namespace index_test
