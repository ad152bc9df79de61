// Tables created in each family (TFDCREATEVER): the bytes of header,
// descriptors, backlink and memo file header, the refusals, the values of
// every type written through TFDPUTFLD and read back, nulls, varying
// lengths, autoincrement, and the record changes on every family.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "filelib/core/codec.h"
#include "tests/table/fixture.h"

namespace {

using namespace table_test;

TvarT field(const char *name, char type, unsigned char width = 0, unsigned char dec = 0) {
  TvarT f{};
  std::memcpy(f.fnam, name, std::strlen(name));
  f.ftyp = static_cast<unsigned char>(type);
  f.flen = width;
  f.fdec = dec;
  return f;
}

class CreateVersion : public TableTest {};

TEST_F(CreateVersion, VersionByteAndMemoFilePerFamily) {
  struct Case {
    IntT family;
    char memoType;  // 0: no memo field
    unsigned char version;
    const char *memoFile;
    unsigned char memoWidth;
  } cases[] = {
      {TF_TABLE_DB3, 0, 0x03, nullptr, 0},       {TF_TABLE_DB3, 'M', 0x83, "t.DBT", 10},
      {TF_TABLE_DB4, 0, 0x03, nullptr, 0},       {TF_TABLE_DB4, 'M', 0x8B, "t.DBT", 10},
      {TF_TABLE_FOXPRO, 0, 0x03, nullptr, 0},    {TF_TABLE_FOXPRO, 'M', 0xF5, "t.FPT", 10},
      {TF_TABLE_FOXPRO, 'G', 0xF5, "t.FPT", 10}, {TF_TABLE_VFP, 0, 0x30, nullptr, 0},
      {TF_TABLE_VFP, 'M', 0x30, "t.FPT", 4},     {TF_TABLE_VFP, 'W', 0x30, "t.FPT", 4},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.family) + " " + (c.memoType ? c.memoType : '-'));
    std::vector<TvarT> f = {field("NAME", 'C', 5)};
    if (c.memoType) f.push_back(field("NOTE", c.memoType));
    ASSERT_EQ(TFDCREATEVER(S("t"), c.family, static_cast<IntT>(f.size()), f.data(), nullptr, 0), 0)
        << TfErr;
    Bytes b = readFile("t.DBF");
    const bool visual = c.family == TF_TABLE_VFP;
    const std::size_t hdrlen = 32 + 32 * f.size() + 1 + (visual ? 263 : 0);
    ASSERT_EQ(b.size(), hdrlen);
    EXPECT_EQ(b[0], c.version);
    EXPECT_EQ(tf::getLE16(&b[8]), hdrlen);
    EXPECT_EQ(tf::getLE16(&b[10]), 1 + 5 + c.memoWidth);
    EXPECT_EQ(b[28], visual && c.memoType ? 0x02 : 0x00);
    EXPECT_EQ(b[32 + 32 * f.size()], 0x0D);
    if (visual) {
      EXPECT_EQ(tf::getLE32(&b[32 + 12]), 1u);  // NAME at offset 1
      if (c.memoType) {
        EXPECT_EQ(tf::getLE32(&b[64 + 12]), 6u);
      }
      for (std::size_t i = 32 + 32 * f.size() + 1; i < b.size(); ++i) ASSERT_EQ(b[i], 0) << i;
    }
    if (c.memoFile != nullptr) {
      Bytes m = readFile(c.memoFile);
      ASSERT_EQ(m.size(), 512u);
      if (c.family == TF_TABLE_DB3) {
        EXPECT_EQ(tf::getLE32(&m[0]), 1u);
        EXPECT_EQ(m[4], 0x1A);
      } else if (c.family == TF_TABLE_DB4) {
        EXPECT_EQ(tf::getLE32(&m[0]), 1u);
        EXPECT_EQ(tf::getLE16(&m[20]), 512);
      } else {
        EXPECT_EQ(tf::getBE32(&m[0]), 8u);  // 512 / 64: the block after the header
        EXPECT_EQ(tf::getBE16(&m[6]), 64);
      }
    }
    HdlDbf h = TFDOPEN(S("t"));
    ASSERT_GT(h, 0) << TfErr;
    EXPECT_EQ(TFDVERSION(h), c.version);
    EXPECT_EQ(TFDCLOSE(h), 0);
    std::filesystem::remove("t.DBF");
    if (c.memoFile != nullptr) std::filesystem::remove(c.memoFile);
  }
}

TEST_F(CreateVersion, VisualFoxProDescriptorsAndNullFlags) {
  TvarT f[] = {field("ID", 'I'), field("NAME", 'V', 10), field("PRICE", 'Y', 0, 4),
               field("NOTE", 'M'), field("BLOB", 'Q', 6)};
  TfFieldOptT o[5] = {};
  o[0].flags = TF_FIELD_AUTOINC;
  o[0].next = 100;
  o[0].step = 5;
  o[1].flags = TF_FIELD_NULLABLE;
  o[2].flags = TF_FIELD_NULLABLE;
  o[3].flags = TF_FIELD_BINARY;
  ASSERT_EQ(TFDCREATEVER(S("v"), TF_TABLE_VFP, 5, f, o, 0), 0) << TfErr;
  Bytes b = readFile("v.DBF");
  EXPECT_EQ(b[0], 0x32);  // V and Q: varchar
  struct Want {
    const char *name;
    char type;
    unsigned char width, flags;
    std::uint32_t offset;
  } want[] = {{"ID", 'I', 4, 0x0C, 1},     {"NAME", 'V', 10, 0x02, 5},
              {"PRICE", 'Y', 8, 0x02, 15}, {"NOTE", 'M', 4, 0x04, 23},
              {"BLOB", 'Q', 6, 0x00, 27},  {"_NullFlags", '0', 1, 0x05, 33}};
  for (std::size_t i = 0; i < std::size(want); ++i) {
    SCOPED_TRACE(want[i].name);
    const unsigned char *d = &b[32 + 32 * i];
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(d)), want[i].name);
    EXPECT_EQ(d[11], want[i].type);
    EXPECT_EQ(d[16], want[i].width);
    EXPECT_EQ(d[18], want[i].flags);
    EXPECT_EQ(tf::getLE32(d + 12), want[i].offset);
  }
  EXPECT_EQ(tf::getLE32s(&b[32 + 19]), 100);
  EXPECT_EQ(b[32 + 23], 5);
  EXPECT_EQ(tf::getLE16(&b[10]), 34);
  EXPECT_EQ(tf::getLE16(&b[8]), 32 + 6 * 32 + 1 + 263);
  // Autoincrement alone gives 0x31.
  TvarT g[] = {field("ID", 'I')};
  TfFieldOptT p[1] = {};
  p[0].flags = TF_FIELD_AUTOINC;
  ASSERT_EQ(TFDCREATEVER(S("w"), TF_TABLE_VFP, 1, g, p, 0), 0) << TfErr;
  EXPECT_EQ(readFile("w.DBF")[0], 0x31);
}

TEST_F(CreateVersion, Refusals) {
  struct Case {
    IntT family;
    TvarT f;
    FlgT flags;
    int code;
  } cases[] = {
      {9, field("A", 'C', 5), 0, TFE_DCREATE_VERSION},
      {TF_TABLE_DB3, field("A", 'I'), 0, TFE_DCREATE_TYPE},
      {TF_TABLE_DB4, field("A", 'G'), 0, TFE_DCREATE_TYPE},
      {TF_TABLE_FOXPRO, field("A", 'T'), 0, TFE_DCREATE_TYPE},
      {TF_TABLE_VFP, field("A", 'X', 4), 0, TFE_DCREATE_TYPE},
      {TF_TABLE_VFP, field("A", '0', 1), 0, TFE_DCREATE_TYPE},
      {TF_TABLE_DB4, field("A", 'C', 5), TF_FIELD_NULLABLE, TFE_DCREATE_FLAGS},
      {TF_TABLE_VFP, field("A", 'C', 5), TF_FIELD_AUTOINC, TFE_DCREATE_FLAGS},
      {TF_TABLE_VFP, field("A", 'I'), 0x08, TFE_DCREATE_FLAGS},
      {TF_TABLE_VFP, field("A", 'N', 5), TF_FIELD_BINARY, TFE_DCREATE_FLAGS},
      {TF_TABLE_VFP, field("A", 'C', 5), TF_FIELD_SYSTEM, TFE_DCREATE_FLAGS},
      {TF_TABLE_VFP, field("A", 'C', 255), 0, TFE_DCREATE_WIDTH},
      {TF_TABLE_VFP, field("A", 'V', 0), 0, TFE_DCREATE_WIDTH},
      {TF_TABLE_DB3, field("A", 'N', 24, 23), 0, TFE_DCREATE_WIDTH},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(std::string(1, static_cast<char>(c.f.ftyp)) + " " + std::to_string(c.code));
    TfFieldOptT o{};
    o.flags = c.flags;
    EXPECT_EQ(TFDCREATEVER(S("r"), c.family, 1, &c.f, &o, 0), -1);
    EXPECT_EQ(TfErr, c.code);
    EXPECT_FALSE(std::filesystem::exists("r.DBF"));
  }
  // The wide numbers other writers use are taken in every family.
  for (IntT family : {TF_TABLE_DB3, TF_TABLE_DB4, TF_TABLE_FOXPRO, TF_TABLE_VFP}) {
    TvarT wide[] = {field("A", 'N', 24, 15), field("B", 'F', 40, 0), field("C", 'N', 255, 253)};
    EXPECT_EQ(TFDCREATEVER(S("n"), family, 3, wide, nullptr, 1), 0) << family << " " << TfErr;
  }
}

TEST_F(CreateVersion, TypeWidthsAndVersionRows) {
  struct Case {
    IntT family;
    char letter;
    IntT width;  // -1: refused with `code`
    int code;
  } cases[] = {
      {TF_TABLE_DB3, 'M', 10, 0},
      {TF_TABLE_VFP, 'M', 4, 0},
      {TF_TABLE_FOXPRO, 'G', 10, 0},
      {TF_TABLE_VFP, 'T', 8, 0},
      {TF_TABLE_VFP, 'I', 4, 0},
      {TF_TABLE_DB4, 'D', 8, 0},
      {TF_TABLE_DB3, 'C', 0, 0},
      {TF_TABLE_VFP, 'V', 0, 0},
      {TF_TABLE_DB3, 'I', -1, TFE_DCREATE_TYPE},
      {7, 'C', -1, TFE_DCREATE_VERSION},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.family) + c.letter);
    EXPECT_EQ(TFDTYPEWIDTH(c.family, c.letter), c.width);
    if (c.width < 0) {
      EXPECT_EQ(TfErr, c.code);
    }
  }
  struct Version {
    IntT byte, family;
    const char *types;  // null: none
  } versions[] = {{0x03, TF_TABLE_DB3, "CNFDLM"},
                  {0x8B, TF_TABLE_DB4, "CNFDLM"},
                  {0xF5, TF_TABLE_FOXPRO, "CNFDLMGP"},
                  {0x31, TF_TABLE_VFP, "CNFDLMGPIBYTVQW0"},
                  {0xFB, TF_TABLE_DB3, "CNFDLM"},
                  {0x8C, -1, nullptr},
                  {0x01, -1, nullptr}};
  for (const Version &v : versions) {
    SCOPED_TRACE(v.byte);
    EXPECT_EQ(TFDVERSIONFAMILY(v.byte), v.family);
    if (v.types == nullptr) {
      EXPECT_EQ(TFDVERSIONTYPES(v.byte), nullptr);
    } else {
      EXPECT_STREQ(TFDVERSIONTYPES(v.byte), v.types);
    }
  }
}

// Every type written by name and read back by name.
TEST_F(CreateVersion, EveryTypeByName) {
  TvarT f[] = {field("C", 'C', 6),    field("N", 'N', 8, 2), field("F", 'F', 10, 3),
               field("D", 'D'),       field("L", 'L'),       field("I", 'I'),
               field("B", 'B', 0, 2), field("Y", 'Y', 0, 4), field("T", 'T'),
               field("V", 'V', 6),    field("Q", 'Q', 4)};
  ASSERT_EQ(TFDCREATEVER(S("e"), TF_TABLE_VFP, 11, f, nullptr, 0), 0) << TfErr;
  HdlDbf h = TFDOPEN(S("e"));
  ASSERT_GT(h, 0) << TfErr;
  struct Case {
    const char *field, *text, *back;
    int code;
  } cases[] = {
      {"I", "-2147483648", "-2147483648", 0},
      {"I", " 42 ", "42", 0},
      {"I", "", "0", 0},
      {"I", "2147483648", nullptr, TFE_DPUTFLD_FIT},
      {"I", "1.5", nullptr, TFE_DPUTFLD_NUMBER},
      {"I", "x", nullptr, TFE_DPUTFLD_NUMBER},
      {"B", "1.25", "1.25", 0},
      {"B", "-3E2", "-300", 0},
      {"B", "abc", nullptr, TFE_DPUTFLD_NUMBER},
      {"Y", "-12.34", "-12.3400", 0},
      {"Y", "0.00005", "0.0001", 0},
      {"Y", "-0.00005", "-0.0001", 0},
      {"Y", "922337203685477.5807", "922337203685477.5807", 0},
      {"Y", "922337203685477.5808", nullptr, TFE_DPUTFLD_FIT},
      {"Y", "-922337203685477.5808", "-922337203685477.5808", 0},
      {"T", "20240229235959.999", "20240229235959.999", 0},
      {"T", "17520914123000", "17520914123000", 0},
      {"T", "20240102", "20240102000000", 0},
      {"T", "", "", 0},
      {"T", "20230229000000", nullptr, TFE_DPUTFLD_DATETIME},
      {"T", "20240101240000", nullptr, TFE_DPUTFLD_DATETIME},
      {"T", "2024010112", nullptr, TFE_DPUTFLD_DATETIME},
      {"T", "20240101120000.5", nullptr, TFE_DPUTFLD_DATETIME},
      {"V", "ab", "ab", 0},
      {"V", "abc  ", "abc  ", 0},  // trailing blanks kept: the length says
      {"V", "abcdef", "abcdef", 0},
      {"V", "", "", 0},
      {"V", "abcdefg", nullptr, TFE_DPUTFLD_LONG},
      {"Q", "xy", "xy", 0},
      {"C", "abc", "abc", 0},
      {"N", "3.14159", "3.14", 0},
      {"F", "-1.5", "-1.500", 0},
      {"D", "20240229", "20240229", 0},
      {"L", "t", "T", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.field) + " <" + c.text + ">");
    char before[64];
    ASSERT_GE(TFDGETFLD(h, c.field, before, sizeof before), 0);
    if (c.code != 0) {
      EXPECT_EQ(TFDPUTFLD(h, c.field, c.text), -1);
      EXPECT_EQ(TfErr, c.code);
      char after[64];
      ASSERT_GE(TFDGETFLD(h, c.field, after, sizeof after), 0);
      EXPECT_STREQ(after, before);  // unchanged
      continue;
    }
    ASSERT_EQ(TFDPUTFLD(h, c.field, c.text), 0) << TfErr;
    RNum n = TFDNEWREC(h);
    ASSERT_GT(n, 0);
    ASSERT_EQ(TFDWRITE(h, n, nullptr), 0) << TfErr;
    ASSERT_EQ(TFDREAD(h, n, nullptr), 0);
    char buf[64];
    ASSERT_GE(TFDGETFLD(h, c.field, buf, sizeof buf), 0) << TfErr;
    EXPECT_STREQ(buf, c.back);
  }
  // The memo-held types and the null flags are not written by name.
  TvarT m[] = {field("G", 'G'), field("N", 'N', 5)};
  TfFieldOptT o[2] = {};
  o[1].flags = TF_FIELD_NULLABLE;
  ASSERT_EQ(TFDCREATEVER(S("g"), TF_TABLE_VFP, 2, m, o, 0), 0) << TfErr;
  HdlDbf g = TFDOPEN(S("g"));
  ASSERT_GT(g, 0) << TfErr;
  EXPECT_EQ(TFDPUTFLD(g, "G", "1"), -1);
  EXPECT_EQ(TfErr, TFE_DPUTFLD_MEMO);
  EXPECT_EQ(TFDPUTFLD(g, "_NULLFLAGS", "1"), -1);
  EXPECT_EQ(TfErr, TFE_DPUTFLD_TYPE);
  EXPECT_EQ(TFDCLOSE(g), 0);
  EXPECT_EQ(TFDCLOSE(h), 0);
}

// A V field's length byte and bit, and a nullable field's bit, where the
// layout says: one bit per V or Q field, then per nullable field, in order.
TEST_F(CreateVersion, NullAndLengthBits) {
  TvarT f[] = {field("A", 'N', 5), field("V", 'V', 4), field("B", 'C', 3), field("C", 'I')};
  TfFieldOptT o[4] = {};
  o[0].flags = TF_FIELD_NULLABLE;  // bit 0
  o[1].flags = TF_FIELD_NULLABLE;  // bit 1 length, bit 2 null
  o[3].flags = TF_FIELD_NULLABLE;  // bit 3; B has none
  ASSERT_EQ(TFDCREATEVER(S("n"), TF_TABLE_VFP, 4, f, o, 0), 0) << TfErr;
  HdlDbf h = TFDOPEN(S("n"));
  ASSERT_GT(h, 0) << TfErr;
  SlotT *slot = TFSLOT(h);
  const std::size_t flagsAt = 1 + 5 + 4 + 3 + 4;
  auto bits = [&] { return static_cast<unsigned char>(slot->recbuf[flagsAt]); };
  EXPECT_EQ(bits(), 0);
  struct Step {
    const char *field;
    const char *text;  // null: TFDPUTNULL
    unsigned char bits;
    int code;
  } steps[] = {
      {"A", nullptr, 0x01, 0},
      {"C", nullptr, 0x09, 0},
      {"V", "ab", 0x0B, 0},
      {"V", nullptr, 0x0D, 0},
      {"V", "abcd", 0x09, 0},
      {"A", "7", 0x08, 0},
      {"B", nullptr, 0x08, TFE_DPUTNULL_NULLABLE},
      {"Z", nullptr, 0x08, TFE_DPUTNULL_NAME},
  };
  for (const Step &s : steps) {
    SCOPED_TRACE(std::string(s.field) + " " + (s.text ? s.text : "null"));
    if (s.text == nullptr) {
      EXPECT_EQ(TFDPUTNULL(h, s.field), s.code == 0 ? 0 : -1);
      if (s.code != 0) {
        EXPECT_EQ(TfErr, s.code);
      }
    } else {
      EXPECT_EQ(TFDPUTFLD(h, s.field, s.text), 0);
    }
    EXPECT_EQ(bits(), s.bits);
  }
  ASSERT_EQ(TFDPUTFLD(h, "V", "xy"), 0);
  EXPECT_EQ(slot->recbuf[1 + 5 + 3], 2);  // the length in the last byte
  RNum n = TFDNEWREC(h);
  ASSERT_EQ(TFDWRITE(h, n, nullptr), 0);
  EXPECT_EQ(TFDCLOSE(h), 0);
  h = TFDOPEN(S("n"));
  ASSERT_GT(h, 0);
  char buf[16];
  EXPECT_EQ(TFDISNULL(h, "C"), 1);
  EXPECT_EQ(TFDISNULL(h, "A"), 0);
  ASSERT_EQ(TFDGETFLD(h, "V", buf, sizeof buf), 2);
  EXPECT_STREQ(buf, "xy");
  ASSERT_EQ(TFDGETFLD(h, "C", buf, sizeof buf), 0);
  EXPECT_EQ(TFDCLOSE(h), 0);
}

// A memo put into a nullable memo field that is null makes it a value again.
TEST_F(CreateVersion, AMemoPutClearsTheNullMark) {
  TvarT f[] = {field("NOTE", 'M'), field("PIC", 'G')};
  TfFieldOptT o[2] = {};
  o[0].flags = TF_FIELD_NULLABLE;
  o[1].flags = TF_FIELD_NULLABLE;
  ASSERT_EQ(TFDCREATEVER(S("m"), TF_TABLE_VFP, 2, f, o, 0), 0) << TfErr;
  HdlDbf h = TFDOPEN(S("m"));
  ASSERT_GT(h, 0) << TfErr;
  char buf[16];
  for (const char *name : {"NOTE", "PIC"}) {
    for (LngT length : {LngT{5}, LngT{0}}) {
      SCOPED_TRACE(std::string(name) + " " + std::to_string(length));
      ASSERT_EQ(TFDPUTNULL(h, name), 0);
      ASSERT_EQ(TFDISNULL(h, name), 1);
      ASSERT_EQ(TFDPUTMEMO(h, name, "hello", length), 0) << TfErr;
      // An empty memo is a blank field, which reads as null.
      EXPECT_EQ(TFDISNULL(h, name), length == 0 ? 1 : 0);
      EXPECT_EQ(TFDGETMEMO(h, name, buf, sizeof buf), length);
    }
  }
  EXPECT_EQ(TFDCLOSE(h), 0);
}

TEST_F(CreateVersion, AutoincrementOnAppend) {
  TvarT f[] = {field("ID", 'I'), field("NAME", 'C', 4)};
  TfFieldOptT o[2] = {};
  o[0].flags = TF_FIELD_AUTOINC;
  o[0].next = 5;
  o[0].step = 2;
  ASSERT_EQ(TFDCREATEVER(S("a"), TF_TABLE_VFP, 2, f, o, 0), 0) << TfErr;
  for (int round = 0; round < 2; ++round) {
    HdlDbf h = TFDOPEN(S("a"));
    ASSERT_GT(h, 0) << TfErr;
    for (int i = 0; i < 2; ++i) {
      ASSERT_EQ(TFDPUTFLD(h, "ID", "999"), 0);  // the counter wins on append
      RNum n = TFDNEWREC(h);
      ASSERT_EQ(TFDWRITE(h, n, nullptr), 0) << TfErr;
    }
    // An update keeps the value.
    ASSERT_EQ(TFDREAD(h, 1, nullptr), 0);
    ASSERT_EQ(TFDWRITE(h, 1, nullptr), 0);
    EXPECT_EQ(TFDCLOSE(h), 0);
  }
  Bytes b = readFile("a.DBF");
  EXPECT_EQ(tf::getLE32s(&b[32 + 19]), 13);
  // With TfAutoIncrement 0 an append keeps the record's value and the
  // counter stays.
  {
    TfAutoIncrement = 0;
    HdlDbf h = TFDOPEN(S("a"));
    ASSERT_GT(h, 0);
    ASSERT_EQ(TFDPUTFLD(h, "ID", "999"), 0);
    RNum n = TFDNEWREC(h);
    ASSERT_EQ(TFDWRITE(h, n, nullptr), 0);
    char buf[16];
    ASSERT_EQ(TFDREAD(h, n, nullptr), 0);
    ASSERT_GT(TFDGETFLD(h, "ID", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "999");
    EXPECT_EQ(TFDCLOSE(h), 0);
    TfAutoIncrement = 1;
    EXPECT_EQ(tf::getLE32s(&readFile("a.DBF")[32 + 19]), 13);
  }
  HdlDbf h = TFDOPEN(S("a"));
  ASSERT_GT(h, 0);
  const char *want[] = {"5", "7", "9", "11"};
  for (RNum n = 1; n <= 4; ++n) {
    char buf[16];
    SCOPED_TRACE(n);
    ASSERT_EQ(TFDREAD(h, n, nullptr), 0);
    ASSERT_GT(TFDGETFLD(h, "ID", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, want[n - 1]);
  }
  EXPECT_EQ(TFDCLOSE(h), 0);
}

// Delete, recall, deletion tracking and pack work alike in every family,
// and pack keeps what lies before the records (the backlink, the counter).
TEST_F(CreateVersion, RecordChangesInEveryFamily) {
  for (IntT family : {TF_TABLE_DB3, TF_TABLE_DB4, TF_TABLE_FOXPRO, TF_TABLE_VFP}) {
    SCOPED_TRACE(family);
    const bool visual = family == TF_TABLE_VFP;
    std::vector<TvarT> f = {field("NAME", 'C', 4), field("N", 'N', 24, 15)};
    if (visual) f.push_back(field("ID", 'I'));
    TfFieldOptT o[3] = {};
    o[2].flags = TF_FIELD_AUTOINC;
    o[2].next = 1;
    ASSERT_EQ(TFDCREATEVER(S("p"), family, static_cast<IntT>(f.size()), f.data(),
                           visual ? o : nullptr, 1),
              0)
        << TfErr;
    HdlDbf h = TFDOPEN(S("p"));
    ASSERT_GT(h, 0) << TfErr;
    for (const char *name : {"a", "b", "c", "d"}) {
      ASSERT_EQ(TFDPUTFLD(h, "NAME", name), 0);
      ASSERT_EQ(TFDPUTFLD(h, "N", "-1.000000000000001"), 0);
      RNum n = TFDNEWREC(h);
      ASSERT_EQ(TFDWRITE(h, n, nullptr), 0) << TfErr;
    }
    ASSERT_EQ(TFDDELETE(h, 2), 0) << TfErr;
    ASSERT_EQ(TFDDELETE(h, 3), 0);
    ASSERT_EQ(TFDRECALL(h, 3), 0) << TfErr;
    ASSERT_EQ(TFDPACK(h), 0) << TfErr;
    EXPECT_EQ(TFDSIZE(h), 3);
    const char *names[] = {"a", "c", "d"};
    const char *ids[] = {"1", "3", "4"};
    for (RNum n = 1; n <= 3; ++n) {
      char buf[32];
      ASSERT_EQ(TFDREAD(h, n, nullptr), 0);
      ASSERT_GE(TFDGETFLD(h, "NAME", buf, sizeof buf), 0);
      EXPECT_STREQ(buf, names[n - 1]);
      ASSERT_GE(TFDGETFLD(h, "N", buf, sizeof buf), 0);
      EXPECT_STREQ(buf, "-1.000000000000001");
      if (visual) {
        ASSERT_GE(TFDGETFLD(h, "ID", buf, sizeof buf), 0);
        EXPECT_STREQ(buf, ids[n - 1]);
      }
    }
    RNum n = TFDNEWREC(h);
    ASSERT_EQ(TFDWRITE(h, n, nullptr), 0) << TfErr;
    EXPECT_EQ(TFDCLOSE(h), 0);
    Bytes b = readFile("p.DBF");
    if (visual) {
      EXPECT_EQ(tf::getLE32s(&b[32 + 64 + 19]), 6);
    }
    std::filesystem::remove("p.DBF");
  }
}

}  // namespace
