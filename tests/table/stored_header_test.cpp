// stored_header_test.cpp - TFDINSPECT, a table's header as stored: the fields of
// a sound header, values that opening a table corrects or refuses reported
// as they are, and the codes for a missing file and a short header.  The
// fixture checks that no descriptor is left open.
#include "tests/table/fixture.h"

namespace table_test {
namespace {

class InspectTest : public TableTest {};

TEST_F(InspectTest, HeaderAsStored) {
  TvarT fields[] = {{"NAME", 'C', 10, 0}, {"NOTE", 'M', 10, 0}};
  ASSERT_EQ(TFDCREATE(S("t"), 2, fields), 0);
  Bytes b = readFile("t.DBF");
  // A tracked count that disagrees (opening takes the chain as empty) and a
  // negative record count (opening refuses it).
  tf::putLE32s(b.data() + layout::kHdrTrackRecs, 3);
  tf::putLE32s(b.data() + layout::kHdrDelChain, 2);
  tf::putLE32s(b.data() + layout::kHdrRecCount, -5);
  writeFile("t.DBF", b);
  TfDbfHeadT h;
  ASSERT_EQ(TFDINSPECT(S("t"), &h), 0) << TfErr;
  EXPECT_EQ(h.version, 0x83);
  EXPECT_EQ(h.nrecs, -5);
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

}  // namespace
}  // namespace table_test
