// Fields of the binary types (I, B, Y, T), the hidden null flags and the
// nullable flag, as a table of the version that has them holds them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "filelib/core/codec.h"
#include "tests/table/fixture.h"

namespace {

using namespace table_test;

Bytes flagged(const char *name, char type, unsigned char width, unsigned char flags) {
  Bytes d = descriptor(name, type, width, 0);
  d[18] = flags;
  return d;
}

std::string le32(std::int32_t v) {
  std::string s(4, '\0');
  tf::putLE32s(reinterpret_cast<unsigned char *>(s.data()), v);
  return s;
}

std::string le64(std::int64_t v) {
  return le32(static_cast<std::int32_t>(v & 0xFFFFFFFF)) + le32(static_cast<std::int32_t>(v >> 32));
}

std::string dbl(double v) {
  std::string s(8, '\0');
  std::memcpy(s.data(), &v, 8);  // the machines built for are little-endian
  return s;
}

class BinaryTypes : public TableTest {};

TEST_F(BinaryTypes, TextFormsNullsAndNumbers) {
  TableImage t;
  t.version = 0x30;
  t.extension = false;
  t.fields = {flagged("NAME", 'C', 3, 0x02),  flagged("QTY", 'I', 4, 0),
              flagged("PRICE", 'Y', 8, 0x02), flagged("AT", 'T', 8, 0x02),
              flagged("RATE", 'B', 8, 0),     flagged("_NullFlags", '0', 1, 0x05)};
  struct Case {
    std::string rec;
    const char *name, *qty, *price, *at, *rate;
    bool priceNull;
  } cases[] = {
      {"ab " + le32(-7) + le64(-123400) + le32(2458851) + le32(3723004) + dbl(1.5) + "\0", "ab",
       "-7", "-12.3400", "20200102010203.004", "1.5", false},
      {"abc" + le32(2147483647) + le64(50000) + le32(2458851) + le32(0) + dbl(-0.25) +
           std::string(1, '\x02'),
       "abc", "2147483647", "", "20200102000000", "-0.25", true},
      {"   " + le32(0) + le64(0) + le64(0) + dbl(0) + std::string(1, '\x05'), "", "0", "0.0000", "",
       "0", false},
  };
  for (Case &c : cases) c.rec.resize(3 + 4 + 8 + 8 + 8 + 1);
  for (const Case &c : cases) t.records.push_back(" " + c.rec);
  t.nrecs = 3;
  t.hdrlen = 32 + 6 * 32 + 1 + 263;
  Bytes image = t.bytes();
  image.insert(image.begin() + 32 + 6 * 32 + 1, 263, 0);
  writeFile("v.DBF", image);
  HdlDbf h = TFDOPEN(S("v"));
  ASSERT_GT(h, 0);
  EXPECT_EQ(TFDFLDFLAGS(h, 5), 0x05);
  EXPECT_EQ(TFDFLDFLAGS(h, 0), 0x02);
  for (RNum n = 1; n <= 3; ++n) {
    SCOPED_TRACE(n);
    const Case &c = cases[n - 1];
    ASSERT_EQ(TFDREAD(h, n, nullptr), 0);
    const char *names[] = {"NAME", "QTY", "PRICE", "AT", "RATE"};
    const char *want[] = {c.name, c.qty, c.price, c.at, c.rate};
    char buf[40];
    for (int i = 0; i < 5; ++i) {
      ASSERT_GE(TFDGETFLD(h, names[i], buf, sizeof buf), 0) << names[i] << " " << TfErr;
      EXPECT_STREQ(buf, want[i]) << names[i];
    }
    EXPECT_EQ(TFDISNULL(h, "PRICE"), c.priceNull ? 1 : 0);
    EXPECT_EQ(TFDISNULL(h, "NAME"), n == 3 ? 1 : 0);
    DblT v = 9;
    EXPECT_EQ(TFDGETNUM(h, "PRICE", &v), c.priceNull ? 0 : 1);
    if (!c.priceNull) {
      EXPECT_DOUBLE_EQ(v, n == 1 ? -12.34 : 0);
    }
    // The null flags are the library's; the integer is written (the
    // writing of every type is create_version_test.cpp's).
    EXPECT_EQ(TFDPUTFLD(h, "_NullFlags", "1"), -1);
  }
  // Record 3's null bits 0 and 2 null NAME and AT.
  EXPECT_EQ(TFDISNULL(h, "AT"), 1);
  EXPECT_EQ(TFDISNULL(h, "NOSUCH"), -1);
  EXPECT_EQ(TFDFLDFLAGS(h, 6), -1);
  ASSERT_EQ(TFDCLOSE(h), 0);
}

// What each field holds, by its type letter and binary flag: one rule for
// the tool and the C++ layer.
TEST_F(BinaryTypes, WhatEachFieldHolds) {
  struct Case {
    char type;
    unsigned char width, flags;
    IntT holds;
  } cases[] = {
      {'C', 3, 0, TF_HOLDS_TEXT},           {'V', 4, 0, TF_HOLDS_TEXT},
      {'N', 5, 0, TF_HOLDS_NUMBER},         {'F', 5, 0, TF_HOLDS_NUMBER},
      {'I', 4, 0, TF_HOLDS_NUMBER},         {'B', 8, 0, TF_HOLDS_NUMBER},
      {'Y', 8, 0, TF_HOLDS_NUMBER},         {'D', 8, 0, TF_HOLDS_DATE},
      {'L', 1, 0, TF_HOLDS_LOGICAL},        {'T', 8, 0, TF_HOLDS_DATETIME},
      {'M', 4, 0, TF_HOLDS_MEMO},           {'M', 4, 0x04, TF_HOLDS_BINARY_MEMO},
      {'G', 4, 0x04, TF_HOLDS_BINARY_MEMO}, {'P', 4, 0, TF_HOLDS_BINARY_MEMO},
      {'W', 4, 0, TF_HOLDS_BINARY_MEMO},    {'Q', 4, 0, TF_HOLDS_BYTES},
      {'0', 1, 0x05, TF_HOLDS_BYTES},       {'X', 2, 0, TF_HOLDS_UNKNOWN},
  };
  TableImage t;
  t.version = 0x30;
  t.extension = false;
  for (const Case &c : cases) {
    char name[11];
    std::snprintf(name, sizeof name, "F%zu", t.fields.size());
    t.fields.push_back(flagged(name, c.type, c.width, c.flags));
  }
  const std::size_t n = t.fields.size();
  t.hdrlen = static_cast<int>(32 + n * 32 + 1 + 263);
  Bytes image = t.bytes();
  image.insert(image.begin() + static_cast<std::ptrdiff_t>(32 + n * 32 + 1), 263, 0);
  writeFile("h.DBF", image);
  // The memo fields make the table look for its memo file.
  Bytes fpt(512, 0);
  fpt[3] = 8;
  fpt[7] = 64;
  writeFile("h.FPT", fpt);
  HdlDbf h = TFDOPEN(S("h"));
  ASSERT_GT(h, 0) << TfErr;
  for (std::size_t i = 0; i < n; ++i) {
    SCOPED_TRACE(std::string(1, cases[i].type));
    EXPECT_EQ(TFDFLDHOLDS(h, static_cast<IntT>(i)), cases[i].holds);
  }
  EXPECT_EQ(TFDFLDHOLDS(h, static_cast<IntT>(n)), -1);
  EXPECT_EQ(TfErr, TFE_DGETFLD_NAME);
  ASSERT_EQ(TFDCLOSE(h), 0);
  EXPECT_EQ(TFDFLDHOLDS(h, 0), -1);
  EXPECT_EQ(TfErr, TFE_DGETFLD_HANDLE);
}

}  // namespace

namespace {

using namespace table_test;

class MemoFormats : public TableTest {};

// A FoxPro memo file's blocks as other writers leave them, and lengths that
// run past the end of the file: read, or refused, never read beyond it.
TEST_F(MemoFormats, FoxProBlocksAndDamage) {
  TableImage t;
  t.version = 0xF5;
  t.fields = {descriptor("NOTE", 'M', 10, 0)};
  t.records = {std::string(11, ' '), std::string(11, ' '), std::string(11, ' '),
               std::string(11, ' ')};
  t.nrecs = 4;
  t.write("f.DBF");
  Bytes fpt(512 + 4 * 64, 0);
  fpt[3] = 100;  // next free block
  fpt[7] = 64;   // block size
  auto block = [&](std::size_t n, std::uint32_t type, std::uint32_t length, const char *data) {
    unsigned char *b = fpt.data() + n * 64;
    for (int i = 0; i < 4; ++i) b[i] = static_cast<unsigned char>(type >> (24 - 8 * i));
    for (int i = 0; i < 4; ++i) b[4 + i] = static_cast<unsigned char>(length >> (24 - 8 * i));
    std::memcpy(b + 8, data, std::strlen(data));
  };
  block(8, 1, 5, "hello");
  block(9, 1, 56 + 64, "");   // runs exactly to the end of the file
  block(10, 1, 56 + 65, "");  // one byte beyond it
  writeFile("f.FPT", fpt);
  HdlDbf h = TFDOPEN(S("f"));
  ASSERT_GT(h, 0);
  struct Case {
    RNum record;
    LngT length;  // -1: refused
  } cases[] = {{1, 5}, {2, 120}, {3, -1}, {4, -1}};
  // Each record's memo field is pointed at a block laid out above (99: one
  // below the next free block but beyond the file).
  const char *fields[] = {"         8", "         9", "        10", "        99"};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.record);
    ASSERT_EQ(TFDREAD(h, c.record, nullptr), 0);
    std::memcpy(TfFile[h].recbuf + 1, fields[c.record - 1], 10);
    char buf[200];
    EXPECT_EQ(TFDGETMEMO(h, "NOTE", buf, sizeof buf), c.length);
    if (c.record == 1) {
      EXPECT_STREQ(buf, "hello");
    }
  }
  // FoxPro 2 tables are written: a new memo takes the place of the damaged
  // one.
  EXPECT_EQ(TFDPUTMEMO(h, "NOTE", "x", 1), 0);
  char buf[8];
  EXPECT_EQ(TFDGETMEMO(h, "NOTE", buf, sizeof buf), 1);
  ASSERT_EQ(TFDCLOSE(h), 0);
}

}  // namespace
