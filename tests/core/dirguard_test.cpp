// The directory lock, the removal of stale names in any case, and creation
// that never writes through a link.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "filelib/core/seam.h"
#include "filelib/filelib.h"
#include "tests/support/scratch.h"

namespace {

namespace fs = std::filesystem;
namespace seam = tf::seam;
using testing_support::readFile;
using testing_support::ScratchDir;
using testing_support::writeFile;
using Bytes = std::vector<unsigned char>;

StrP name(const char *n) { return const_cast<StrP>(n); }

// One holder at a time; the lock goes with its handle, and an injected
// failure of the lock itself has its own code.
TEST(DirectoryLock, OneHolderAtATime) {
  ScratchDir dir;
  HdlT first = TFLLOCKDIR(name("dialbook.dbf"));
  ASSERT_GE(first, 0);
  EXPECT_EQ(TFLLOCKDIR(name(".")), -1);
  EXPECT_EQ(TfErr, TFE_LLOCK_BUSY);
  // Another process sees the same lock: the directory, not a file in it.
  int fd = ::open(".", O_RDONLY | O_DIRECTORY);
  EXPECT_NE(::flock(fd, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(TFLCLOSE(first), 0);
  EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  ::close(fd);
  EXPECT_EQ(testing_support::namesHere(), std::set<std::string>{}) << "no lock file is left";

  EXPECT_EQ(TFLLOCKDIR(name("no/such/dir/x")), -1);
  EXPECT_EQ(TfErr, TFE_LLOCK_OPEN);
  seam::failAt(seam::kLock, 1);
  EXPECT_EQ(TFLLOCKDIR(name("x")), -1);
  EXPECT_EQ(TfErr, TFE_LLOCK_LOCK);
  seam::reset();
  HdlT again = TFLLOCKDIR(name("x"));
  EXPECT_GE(again, 0);
  TFLCLOSE(again);
}

// Every twin goes, links as names only; a name that cannot be removed is
// reported with its own code.
TEST(StaleNames, RemovedInEveryCaseLinksAsNames) {
  ScratchDir dir;
  writeFile("target", Bytes(5, 't'));
  for (const char *n : {"temp.dbf", "TEMP.DBF", "Temp.Dbf"}) writeFile(n, Bytes(3, 'x'));
  fs::create_symlink("target", "tEMP.dbf");
  writeFile("temp.ndx", Bytes(1, 'i'));
  EXPECT_EQ(TFLLISTTWINS(
                name("temp.dbf"), [](StrP, AnyP) {}, nullptr),
            4);
  EXPECT_EQ(TFLDELETEALL(name("temp.dbf")), 4);
  EXPECT_EQ(testing_support::namesHere(), (std::set<std::string>{"target", "temp.ndx"}));
  EXPECT_EQ(readFile("target"), Bytes(5, 't'));
  EXPECT_EQ(TFLDELETEALL(name("temp.dbf")), 0);

  fs::create_directory("TEMP.NDX");  // unlink cannot remove a directory
  EXPECT_EQ(TFLDELETEALL(name("temp.ndx")), -1);
  EXPECT_EQ(TfErr, TFE_LREMOVE);
  EXPECT_EQ(TFLDELETEALL(name("no/such/dir/x")), -1);
  EXPECT_EQ(TfErr, TFE_LREMOVE_LIST);
}

// Creating a new name is exclusive; an existing name that is a symbolic
// link, dangling or not, is refused and its target left alone.  A plain
// existing file is still truncated, as before.
TEST(StaleNames, CreationNeverWritesThroughALink) {
  ScratchDir dir;
  writeFile("target", Bytes(5, 't'));
  fs::create_symlink("target", "link.dbf");
  fs::create_symlink("nowhere", "dangling.dbf");
  for (const char *n : {"link.dbf", "dangling.dbf"}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(TFLCREATE(name(n)), -1);
    EXPECT_EQ(TfErr, TFE_LCREATE);
  }
  EXPECT_EQ(readFile("target"), Bytes(5, 't'));
  EXPECT_FALSE(fs::exists("nowhere"));

  HdlT h = TFLCREATE(name("target"));
  ASSERT_GE(h, 0);
  TFLCLOSE(h);
  EXPECT_EQ(fs::file_size("target"), 0u);
}

}  // namespace
