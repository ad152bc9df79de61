// drmd_test.cpp - the memory checker on its own: what its report says about
// overruns, bad releases and unreleased blocks, and that its string copy
// never writes past the stated capacity, switched on or off.  Each case
// runs in a child process, since the checker ends the process.
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "drmd/drmd.h"
#include "tests/support/scratch.h"

namespace {

using testing_support::ScratchDir;

std::string report() {
  auto bytes = testing_support::readFile("check.err");
  return std::string(bytes.begin(), bytes.end());
}

// Copies into the 8-byte middle of a 24-byte area and says (by the exit
// status) whether anything beyond those 8 bytes changed.
[[noreturn]] void boundedCopy(const char *src, std::size_t capacity) {
  _init_drmd(1, nullptr, nullptr, "check.err", "drmd_test.cpp", __LINE__);
  char area[24];
  std::memset(area, '#', sizeof area);
  _DRMD_strcpy(capacity, area + 8, src, "drmd_test.cpp", __LINE__);
  bool outsideKept = std::memcmp(area, "########", 8) == 0 &&
                     std::memcmp(area + 8 + capacity, "########", 8) == 0;
  bool terminated = std::strlen(area + 8) < capacity;
  _exit_drmd(outsideKept && terminated ? 0 : 9, "drmd_test.cpp", __LINE__);
}

TEST(Drmd, CopyStaysWithinTheCapacity) {
  for (const char *setting : {"ON", "OFF"}) {
    SCOPED_TRACE(setting);
    ScratchDir dir;
    setenv("DRMD", setting, 1);
    EXPECT_EXIT(boundedCopy("0123456789abcdef", 8), testing::ExitedWithCode(0), "");
    EXPECT_EXIT(boundedCopy("short", 8), testing::ExitedWithCode(0), "");
    EXPECT_EXIT(boundedCopy("1234567", 8), testing::ExitedWithCode(0), "");
    unsetenv("DRMD");
  }
}

[[noreturn]] void faultyRun() {
  _init_drmd(1, nullptr, nullptr, "check.err", "faulty.cpp", 1);
  char *kept = static_cast<char *>(_DRMD_calloc(1, 16, "faulty.cpp", 2));
  char *freed = static_cast<char *>(_DRMD_calloc(4, 8, "faulty.cpp", 3));
  for (int i = 0; i < 16; ++i)
    if (kept[i] != 0) _exit_drmd(8, "faulty.cpp", 4);
  _DRMD_strcpy(8, kept, "far too long", "faulty.cpp", 5);
  _DRMD_strcpy(40, freed, "fits the capacity but not the block", "faulty.cpp", 6);
  kept[16] = 'X';  // a write past the block's end, caught by its guard
  _DRMD_free(freed, "faulty.cpp", 7);
  _DRMD_free(freed, "faulty.cpp", 8);
  int local = 0;
  _DRMD_free(&local, "faulty.cpp", 9);
  _exit_drmd(5, "faulty.cpp", 10);
}

TEST(Drmd, ReportNamesEachFaultWithItsPlace) {
  ScratchDir dir;
  EXPECT_EXIT(faultyRun(), testing::ExitedWithCode(5), "");
  std::string r = report();
  for (const char *expected :
       {"DrMD start: run level 1, started at faulty.cpp:1",
        "string of 12 characters into capacity 8 at faulty.cpp:5; cut to 7",
        "capacity 40 stated at faulty.cpp:6 exceeds the 32 bytes left in block #2", "pointer",
        "faulty.cpp:8 is not a live block", "faulty.cpp:9 is not a live block",
        "guard bytes of block #1 (16 bytes, made at faulty.cpp:2) damaged",
        "NOT RELEASED: block #1, 16 bytes, made at faulty.cpp:2",
        "DrMD end: status 5 at faulty.cpp:10; 4 overrun(s), 1 unreleased block(s), 2 bad "
        "release(s)"})
    EXPECT_NE(r.find(expected), std::string::npos) << expected << "\n" << r;
}

// Blocks that share a page and one spanning many pages: a copy is bounded
// by the block it lands in, wherever in the block, and a pointer into a
// block's middle is no block of its own.
[[noreturn]] void neighbours() {
  _init_drmd(1, nullptr, nullptr, "check.err", "pages.cpp", 1);
  char *small[20];
  for (char *&b : small) b = static_cast<char *>(_DRMD_calloc(1, 24, "pages.cpp", 2));
  char *big = static_cast<char *>(_DRMD_calloc(1, 3 * 4096 + 100, "pages.cpp", 3));
  _DRMD_strcpy(64, small[7], "twenty-four bytes or more, surely", "pages.cpp", 4);
  _DRMD_strcpy(64, big + 3 * 4096 + 90, "runs past the end", "pages.cpp", 5);
  _DRMD_strcpy(64, big + 5000, "fits well", "pages.cpp", 6);
  if (std::strcmp(big + 5000, "fits well") != 0) _exit_drmd(7, "pages.cpp", 6);
  _DRMD_free(big + 4096, "pages.cpp", 7);
  _DRMD_free(big, "pages.cpp", 8);
  for (char *b : small) _DRMD_free(b, "pages.cpp", 9);
  _exit_drmd(0, "pages.cpp", 10);
}

TEST(Drmd, CopiesAreBoundedByTheirOwnBlockAmongMany) {
  ScratchDir dir;
  EXPECT_EXIT(neighbours(), testing::ExitedWithCode(0), "");
  std::string r = report();
  for (const char *expected :
       {"capacity 64 stated at pages.cpp:4 exceeds the 24 bytes left in block #8",
        "capacity 64 stated at pages.cpp:5 exceeds the 10 bytes left in block #21",
        "pages.cpp:7 is not a live block",
        "DrMD end: status 0 at pages.cpp:10; 4 overrun(s), 0 unreleased block(s), 1 bad "
        "release(s)"})
    EXPECT_NE(r.find(expected), std::string::npos) << expected << "\n" << r;
  EXPECT_EQ(r.find("pages.cpp:6"), std::string::npos) << r;
}

[[noreturn]] void cleanRun() {
  _init_drmd(1, nullptr, nullptr, "check.err", "clean.cpp", 1);
  void *a = _DRMD_calloc(1, 100, "clean.cpp", 2);
  _DRMD_free(a, "clean.cpp", 3);
  _exit_drmd(0, "clean.cpp", 4);
}

TEST(Drmd, CleanRunAndSwitchedOff) {
  ScratchDir dir;
  testing_support::writeFile("check.err", {'o', 'l', 'd'});
  EXPECT_EXIT(cleanRun(), testing::ExitedWithCode(0), "");
  std::string r = report();
  EXPECT_EQ(r.find("old"), std::string::npos) << "each run empties the report";
  EXPECT_NE(r.find("0 overrun(s), 0 unreleased block(s), 0 bad release(s), 0 failed"),
            std::string::npos)
      << r;

  std::remove("check.err");
  setenv("DRMD", "OFF", 1);
  EXPECT_EXIT(cleanRun(), testing::ExitedWithCode(0), "");
  unsetenv("DRMD");
  EXPECT_FALSE(std::filesystem::exists("check.err")) << "switched off, no report";
}

TEST(Drmd, ReportThatCannotBeCreatedEndsTheRun) {
  ScratchDir dir;
  std::filesystem::create_directory("check.err");
  EXPECT_EXIT(cleanRun(), testing::ExitedWithCode(DRMD_EXIT_NOREPORT), "cannot create");
}

}  // namespace
