// Default extensions, case-insensitive name resolution and the seam under it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "filelib/core/core.h"
#include "filelib/core/seam.h"
#include "tests/support/scratch.h"

namespace {

// One row: the name and extension handed to TFLFIXF, and the name it must return.
struct FixCase {
  const char *name;
  const char *ext;
  const char *expected;
};

class ForceExts : public ::testing::Test {
 protected:
  // TfForceExts is a global, so a test that turns it off has to have it put back to 1 before the
  // next test runs.
  void TearDown() override { TfForceExts = 1; }
};

TEST_F(ForceExts, AppliesTheDefaultExtension) {
  // Only a dot in the last path component starts an extension, and both slashes end a component:
  // "data.old\\temp" keeps its directory and gains ".DBF", while "dir/x.y.z" loses just ".z". A
  // bare trailing dot is replaced, not doubled.
  const FixCase cases[] = {
      {"temp", "DBF", "temp.DBF"},
      {"temp.old", "DBF", "temp.DBF"},
      {"..\\temp", "NDX", "..\\temp.NDX"},
      {"../temp", "NDX", "../temp.NDX"},
      {"./a/b", "dbt", "./a/b.dbt"},
      {"data.old\\temp", "DBF", "data.old\\temp.DBF"},
      {"data.old/temp", "DBF", "data.old/temp.DBF"},
      {"dir/x.y.z", "NTX", "dir/x.y.NTX"},
      {"", "DBF", ".DBF"},
      {"temp.", "DBF", "temp.DBF"},
  };
  for (const FixCase &c : cases) {
    std::string name = c.name;  // TFLFIXF takes a mutable pointer
    std::string ext = c.ext;
    StrP got = TFLFIXF(name.data(), ext.data());
    ASSERT_NE(got, nullptr) << c.name;
    EXPECT_STREQ(got, c.expected) << c.name;
  }
}

// The limit is the system's path length; a name over it fails with the
// cause ENAMETOOLONG on that name, whether extensions are forced or not.
TEST_F(ForceExts, LimitIsTheSystemsPathLength) {
  const std::size_t limit = TF_NAME_MAX - 1;
  struct Case {
    FlgT force;
    std::size_t length;
    bool fits;
  } cases[] = {{1, limit - 4, true},
               {1, limit - 3, false},
               {1, limit + 100, false},
               {0, limit, true},
               {0, limit + 1, false}};
  std::string ext = "DBF";
  for (const Case &c : cases) {
    TfForceExts = c.force;
    TFERRCLEAR();
    std::string name(c.length, 'x');
    StrP got = TFLFIXF(name.data(), ext.data());
    EXPECT_EQ(got != nullptr, c.fits) << c.force << " " << c.length;
    if (c.fits) {
      EXPECT_EQ(std::strlen(got), limit) << c.length;
    } else {
      EXPECT_EQ(TFERRNO(), ENAMETOOLONG) << c.length;
      EXPECT_EQ(std::string(TFERRFILE()), name.substr(0, TF_NAME_MAX - 1)) << c.length;
    }
  }
}

TEST_F(ForceExts, OffLeavesTheNameUnchanged) {
  TfForceExts = 0;
  std::string name = "temp.old";
  std::string ext = "DBF";
  EXPECT_STREQ(TFLFIXF(name.data(), ext.data()), "temp.old");
}

TEST(CaseResolution, OpenFindsTheSingleTwin) {
  testing_support::ScratchDir dir;
  testing_support::writeFile("DIALBOOK.DBF", {1, 2, 3});
  // Differs from the file on disk only in case, so opening it depends on the search for a twin;
  // lastOpenedName then reports the spelling on disk.
  char asked[] = "dialbook.DBF";
  HdlT h = TFLOPEN(asked);
  ASSERT_GE(h, 0);
  EXPECT_STREQ(tf::lastOpenedName(), "DIALBOOK.DBF");
  EXPECT_EQ(TFLCLOSE(h), 0);
  EXPECT_STREQ(TFLFINDNAME(asked), "DIALBOOK.DBF");
}

TEST(CaseResolution, NoneOrSeveralTwinsFail) {
  testing_support::ScratchDir dir;
  char asked[] = "dialbook.ndx";
  // Cleared first, so that the code checked below can only come from this open.
  TfErr = 0;
  EXPECT_EQ(TFLOPEN(asked), -1);
  EXPECT_EQ(TfErr, TFE_LOPEN);
  testing_support::writeFile("DIALBOOK.NDX", {1});
  // Two names now match apart from case and neither matches exactly, so the lookup refuses to
  // choose between them.
  testing_support::writeFile("Dialbook.Ndx", {2});
  EXPECT_EQ(TFLOPEN(asked), -1);
  EXPECT_EQ(TFLFINDNAME(asked), nullptr);
}

TEST(CaseResolution, CreateTruncatesTheTwinInsteadOfAddingAFile) {
  testing_support::ScratchDir dir;
  testing_support::writeFile("TEMP.DBF", {1, 2, 3, 4});
  char asked[] = "temp.DBF";
  HdlT h = TFLCREATE(asked);
  ASSERT_GE(h, 0);
  EXPECT_EQ(TFLCLOSE(h), 0);
  // The create went to the existing TEMP.DBF and cut its four bytes to none; no second file under
  // the asked spelling may appear.
  EXPECT_TRUE(testing_support::readFile("TEMP.DBF").empty());
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "temp.DBF"));
}

TEST(CaseResolution, TwinInADirectoryKeepsTheDirectoryAsWritten) {
  testing_support::ScratchDir dir;
  std::filesystem::create_directory("Sub");
  testing_support::writeFile("Sub/LIST.DBF", {1});
  char asked[] = "Sub/list.dbf";
  EXPECT_STREQ(TFLFINDNAME(asked), "Sub/LIST.DBF");
  char noBase[] = "Sub/";
  EXPECT_STREQ(TFLFINDNAME(noBase), "Sub/");  // exists as written
  char missingDir[] = "none/";
  EXPECT_EQ(TFLFINDNAME(missingDir), nullptr);  // no last component to match
}

// The directory listing and the permission change go through the fault
// seam: an injected failure is a failure of the call above, and leaves the
// files as they were.
TEST(CaseResolution, ListingAndPermissionFailuresComeThroughTheSeam) {
  namespace seam = tf::seam;
  testing_support::ScratchDir dir;
  testing_support::writeFile("DIALBOOK.DBF", {1, 2, 3});
  testing_support::writeFile("copy", {4});
  ::chmod("DIALBOOK.DBF", 0640);
  ::chmod("copy", 0600);
  // The asked name is all lower case, so the open has to list the directory to find its twin.
  char asked[] = "dialbook.dbf", from[] = "DIALBOOK.DBF", to[] = "copy";

  seam::reset();
  seam::failAt(seam::kList, 1);
  TfErr = 0;
  EXPECT_EQ(TFLOPEN(asked), -1);
  EXPECT_EQ(TfErr, TFE_LOPEN);
  EXPECT_TRUE(seam::fired());
  // One failed listing ends the open; it is not tried again.
  EXPECT_EQ(seam::calls(seam::kList), 1u);

  seam::reset();
  seam::failAt(seam::kChmod, 1);
  EXPECT_EQ(TFLCOPYMODE(from, to), -1);
  EXPECT_TRUE(seam::fired());
  struct stat st;
  ASSERT_EQ(::stat("copy", &st), 0);
  // The mask drops the file type bits. Still 0600, not the source's 0640, so the failed call
  // changed nothing.
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  seam::reset();
  EXPECT_EQ(TFLCOPYMODE(from, to), 0);
  ASSERT_EQ(::stat("copy", &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // With the seam reset the same open succeeds, so the earlier failure was the injected one.
  HdlT h = TFLOPEN(asked);
  EXPECT_GE(h, 0);
  EXPECT_EQ(TFLCLOSE(h), 0);
}

}  // namespace
