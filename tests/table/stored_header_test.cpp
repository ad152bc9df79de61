// stored_header_test.cpp - TFDINSPECT and TFDINSPECTFIELDS, a table's header
// and descriptors as stored: the fields of a sound header, values that
// opening a table corrects or refuses reported as they are, and the codes
// for a missing file and a short header.  The fixture checks that no
// descriptor is left open.
#include "tests/table/fixture.h"

namespace table_test {
namespace {

class InspectTest : public TableTest {};

TEST_F(InspectTest, HeaderAsStored) {
  TvarT fields[] = {{"NAME", 'C', 10, 0}, {"NOTE", 'M', 10, 0}};
  ASSERT_EQ(TFDCREATE(S("t"), 2, fields), 0);
  Bytes b = readFile("t.DBF");
  // A tracked count that disagrees (opening takes the chain as empty) and a
  // record count with its top bit set (unsigned, as the header holds it).
  tf::putLE32(b.data() + layout::kHdrTrackRecs, 3);
  tf::putLE32(b.data() + layout::kHdrDelChain, 2);
  tf::putLE32(b.data() + layout::kHdrRecCount, 0xFFFFFFFB);
  writeFile("t.DBF", b);
  TfDbfHeadT h;
  ASSERT_EQ(TFDINSPECT(S("t"), &h), 0) << TfErr;
  EXPECT_EQ(h.version, 0x83);
  EXPECT_EQ(h.nrecs, 0xFFFFFFFB);
  EXPECT_EQ(h.hdrlen, 32 + 2 * 32 + 1);
  EXPECT_EQ(h.reclen, 21);
  EXPECT_EQ(h.extension, 1);
  EXPECT_EQ(h.extversion, 0x0200);
  EXPECT_EQ(h.delchain, 2);
  EXPECT_EQ(h.trackrecs, 3);
  EXPECT_EQ(h.filelen, static_cast<PosT>(b.size()));
  // Without the extension its fields read 0.
  b[layout::kHdrMarkT] = 0;
  writeFile("t.DBF", b);
  ASSERT_EQ(TFDINSPECT(S("t"), &h), 0);
  EXPECT_EQ(h.extension, 0);
  EXPECT_EQ(h.trackrecs, 0);
}

TEST_F(InspectTest, MissingAndShortFiles) {
  TfDbfHeadT h;
  EXPECT_EQ(TFDINSPECT(S("none"), &h), -1);
  EXPECT_EQ(TfErr, TFE_DINSPECT_OPEN);
  EXPECT_EQ(TFDINSPECT(nullptr, &h), -1);
  EXPECT_EQ(TfErr, TFE_DINSPECT_OPEN);
  writeFile("short.DBF", Bytes(31, 3));
  EXPECT_EQ(TFDINSPECT(S("short"), &h), -1);
  EXPECT_EQ(TfErr, TFE_DINSPECT_HEADER);
  EXPECT_EQ(TFDINSPECT(S("short"), nullptr), -1);
  EXPECT_EQ(TfErr, TFE_DINSPECT_OPEN);
}

// Descriptors as stored, whatever opening a table would refuse: widths
// and type letters no table is created with, a header length too small for
// them, no terminator; cut at the room given and at the end of the file.
TEST_F(InspectTest, FieldsAsStored) {
  TableImage t;
  t.fields = {descriptor("NAME", 'C', 8, 3), descriptor("BORN", 'D', 0, 0),
              descriptor("ODD", 'X', 200, 0)};
  t.hdrlen = 40;  // records would start inside the descriptors
  t.reclen = 415;
  Bytes b = t.bytes();
  std::memcpy(b.data() + layout::kHdrSize + layout::kFldName, "ELEVENCHARS", 11);  // no NUL
  writeFile("t.DBF", b);
  struct Case {
    const char *what;
    std::size_t keep;  // bytes of the file kept, 0 all
    IntT room, count;
    FlgT terminated;
  } cases[] = {
      {"whole", 0, 128, 3, 1},
      {"room for two", 0, 2, 2, 0},
      {"terminator cut off", 32 + 3 * 32, 128, 3, 0},
      {"last descriptor cut", 32 + 3 * 32 - 1, 128, 2, 0},
      {"header alone", 32, 128, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    writeFile("t.DBF", c.keep == 0 ? b : Bytes(b.begin(), b.begin() + c.keep));
    TvarT fields[128];
    FlgT terminated = 9;
    ASSERT_EQ(TFDINSPECTFIELDS(S("t"), fields, c.room, &terminated), c.count) << TfErr;
    EXPECT_EQ(terminated, c.terminated);
    if (c.count < 3) continue;
    EXPECT_STREQ(fields[0].fnam, "ELEVENCHAR");
    EXPECT_EQ(fields[0].fdec, 3);
    EXPECT_EQ(fields[1].ftyp, 'D');
    EXPECT_EQ(fields[1].flen, 0);
    EXPECT_STREQ(fields[2].fnam, "ODD");
    EXPECT_EQ(fields[2].ftyp, 'X');
    EXPECT_EQ(fields[2].flen, 200);
  }
  TvarT one[1];
  EXPECT_EQ(TFDINSPECTFIELDS(S("none"), one, 1, nullptr), -1);
  EXPECT_EQ(TfErr, TFE_DINSPECT_OPEN);
  EXPECT_EQ(TFDINSPECTFIELDS(S("t"), one, 0, nullptr), -1);
  EXPECT_EQ(TfErr, TFE_DINSPECT_OPEN);
  EXPECT_EQ(TFDINSPECTFIELDS(S("t"), nullptr, 1, nullptr), -1);
  EXPECT_EQ(TfErr, TFE_DINSPECT_OPEN);
}

}  // namespace
}  // namespace table_test
