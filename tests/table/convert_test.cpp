// Record conversion through a real file: each field type written from a
// structure, checked as image bytes, and read back; images from elsewhere
// read into structures; fields of unusual widths and letters stay aligned.
#include <cfloat>
#include <cmath>
#include <climits>

#include "tests/table/fixture.h"

namespace table_test {
namespace {

// Structure member bytes of each type.
Bytes memC(const std::string &s, std::size_t width) {
  Bytes b(width + 1, 0);
  std::memcpy(b.data(), s.data(), std::min(s.size(), width));
  return b;
}
Bytes memL(LngT v) {
  Bytes b(4);
  std::memcpy(b.data(), &v, 4);
  return b;
}
Bytes memN(DblT v) {
  Bytes b(8);
  std::memcpy(b.data(), &v, 8);
  return b;
}

class Convert : public TableTest {
 protected:
  // A table of one field followed by a C field of width 3, which shows
  // that the image position after the field is right.
  HdlDbf oneField(TvarT f) {
    TvarT fields[] = {f, {"TAIL", 'C', 3, 0}};
    EXPECT_EQ(TFDCREATE(S("conv"), 2, fields), 0);
    HdlDbf h = TFDOPEN(S("conv"));
    EXPECT_GT(h, 0);
    return h;
  }
  // The same table as another program may have written it, with widths
  // that TFDCREATE does not make.
  HdlDbf oneFieldFromElsewhere(TvarT f) {
    TableImage t;
    t.fields = {descriptor(f.fnam, static_cast<char>(f.ftyp), f.flen, f.fdec),
                descriptor("TAIL", 'C', 3, 0)};
    t.write("conv.DBF");
    HdlDbf h = TFDOPEN(S("conv"));
    EXPECT_GT(h, 0);
    return h;
  }
};

TEST_F(Convert, EachFieldTypeWrittenAndReadBack) {
  const double big = 1e300;
  struct Case {
    const char *what;
    TvarT field;
    Bytes in;         // structure member written
    std::string img;  // image bytes of the field
    Bytes out;        // structure member read back
  } cases[] = {
      {"C cut", {"C", 'C', 5, 0}, memC("ABCDEFG", 5), "ABCDE", memC("ABCDE", 5)},
      {"C padded", {"C", 'C', 5, 0}, memC("AB", 5), "AB   ", memC("AB   ", 5)},
      {"C empty", {"C", 'C', 4, 0}, memC("", 4), "    ", memC("    ", 4)},
      {"N 8.2", {"N", 'N', 8, 2}, memN(3.14159), "    3.14", memN(3.14)},
      {"N 5.0 cut", {"N", 'N', 5, 0}, memN(123456789.0), "12345", memN(12345.0)},
      {"N negative", {"N", 'N', 10, 2}, memN(-1.5), "     -1.50", memN(-1.5)},
      {"N rounds", {"N", 'N', 6, 1}, memN(2.25), "   2.2", memN(2.2)},
      {"N width 0", {"N", 'N', 0, 0}, memN(7.0), "", memN(0.0)},
      {"N huge", {"N", 'N', 12, 0}, memN(big), "100000000000", memN(100000000000.0)},
      {"M 7", {"M", 'M', 10, 0}, memL(7), "         7", memL(7)},
      {"M 0", {"M", 'M', 10, 0}, memL(0), "          ", memL(0)},
      {"M negative", {"M", 'M', 10, 0}, memL(-42), "       -42", memL(-42)},
      {"M largest", {"M", 'M', 10, 0}, memL(INT32_MAX), "2147483647", memL(INT32_MAX)},
      {"L T", {"L", 'L', 1, 0}, Bytes{'T'}, "T", Bytes{'T'}},
      {"L any byte", {"L", 'L', 1, 0}, Bytes{0xFF}, "\xFF", Bytes{0xFF}},
      {"L NUL", {"L", 'L', 1, 0}, Bytes{0}, std::string(1, '\0'), Bytes{0}},
      {"D 2000-01-01", {"D", 'D', 8, 0}, memL(2451545), "20000101", memL(2451545)},
      {"D 1999-12-31", {"D", 'D', 8, 0}, memL(2451544), "19991231", memL(2451544)},
      {"D empty", {"D", 'D', 8, 0}, memL(0), "        ", memL(0)},
      {"D 9999-12-31", {"D", 'D', 8, 0}, memL(5373484), "99991231", memL(5373484)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    HdlDbf h = c.field.flen == 0 ? oneFieldFromElsewhere(c.field) : oneField(c.field);
    Bytes rec = c.in;
    Bytes tail = memC("xyz", 3);
    rec.insert(rec.end(), tail.begin(), tail.end());
    ASSERT_EQ(TFDWRITE(h, TFDNEWREC(h), rec.data()), 0);
    std::string image(TfFile[h].recbuf, TfFile[h].reclen);
    EXPECT_EQ(image, " " + c.img + "xyz");

    Bytes back(rec.size() + 16, 0x55);
    ASSERT_EQ(TFDREAD(h, 1, back.data()), 0);
    Bytes member(back.begin(), back.begin() + static_cast<long>(c.out.size()));
    if (c.field.ftyp == 'N') {
      double got, want;
      std::memcpy(&got, member.data(), 8);
      std::memcpy(&want, c.out.data(), 8);
      EXPECT_DOUBLE_EQ(got, want);
    } else {
      EXPECT_EQ(member, c.out);
    }
    EXPECT_EQ(str(back.data() + c.out.size(), 4), std::string("xyz\0", 4));
    ASSERT_EQ(TFDCLOSE(h), 0);
    EXPECT_EQ(str(readFile("conv.DBF").data() + 32 * 3 + 1, image.size()), image);
  }
}

// A character member is taken up to its NUL whatever follows the NUL in
// the member, at every text length around the eight-byte steps of the copy.
TEST_F(Convert, CharacterMembersEndAtTheirNul) {
  for (unsigned char width : {1, 7, 8, 9, 16, 17, 40}) {
    HdlDbf h = oneField({"C", 'C', width, 0});
    ASSERT_GT(TFDNEWREC(h), 0);
    for (std::size_t len : {0, 1, 7, 8, 9, 15, 16, 17, 39, 40}) {
      if (len > width) continue;
      SCOPED_TRACE("width " + std::to_string(width) + ", text of " + std::to_string(len));
      Bytes rec(width + 1, 'x');  // bytes after the NUL that must not show
      for (std::size_t i = 0; i < len; ++i) rec[i] = static_cast<unsigned char>('a' + i % 26);
      if (len < width) rec[len] = '\0';
      Bytes tail = memC("xyz", 3);
      rec.insert(rec.end(), tail.begin(), tail.end());
      ASSERT_EQ(TFDWRITE(h, 1, rec.data()), 0);
      std::string want(1, ' ');
      want.append(str(rec.data(), len)).append(width - len, ' ').append("xyz");
      EXPECT_EQ(std::string(TfFile[h].recbuf, TfFile[h].reclen), want);
    }
    ASSERT_EQ(TFDCLOSE(h), 0);
    std::filesystem::remove("conv.DBF");
  }
}

// Image text as other programs may leave it, read into the structure: a
// number field that holds none by the number rule reads as 0.
TEST_F(Convert, ImagesFromElsewhereReadAsNumbersAndDates) {
  struct Case {
    char type;
    std::string img;
    double want;  // N and M values; D day numbers
  } cases[] = {
      {'N', "      3.14", 3.14},       {'N', "-12.5     ", -12.5},   {'N', "          ", 0},
      {'N', "  +7      ", 7},          {'N', "      1e3 ", 1000},    {'N', "  .5      ", 0.5},
      {'N', "**********", 0},          {'N', "  12 34   ", 0},       {'N', "   1.5E3  ", 1500},
      {'N', "0x1A      ", 0},          {'N', "  inf     ", 0},       {'N', "nan       ", 0},
      {'N', "  abc     ", 0},          {'N', "1,5       ", 0},       {'N', "-         ", 0},
      {'N', "9e999     ", 0},          {'N', "1e-999    ", 0},       {'M', "        12", 12},
      {'M', "          ", 0},          {'M', "  0x10    ", 0},       {'M', "9999999999", INT32_MAX},
      {'M', "-999999999", -999999999}, {'D', "20000101  ", 2451545}, {'D', "        xx", 0},
      {'D', "19990230  ", 2451240},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(1, c.type) + " '" + c.img + "'");
    TableImage t;
    t.fields = {descriptor("F", c.type, 10, 2)};
    t.nrecs = 1;
    t.records = {" " + c.img};
    t.write("img.DBF");
    HdlDbf h = TFDOPEN(S("img"));
    ASSERT_GT(h, 0);
    unsigned char out[16] = {};
    ASSERT_EQ(TFDREAD(h, 1, out), 0);
    if (c.type == 'N') {
      double v;
      std::memcpy(&v, out, 8);
      EXPECT_EQ(v, c.want);
    } else {
      LngT v;
      std::memcpy(&v, out, 4);
      EXPECT_EQ(v, static_cast<LngT>(c.want));
    }
    ASSERT_EQ(TFDCLOSE(h), 0);
  }
}

// Eight digits of a date image read as the day they name, the year as
// written (0099 is the year 99, never 1999), and where the digits are no
// calendar date as the text MM/DD/YYYY reads, days and months counting on;
// the year 0000, which the calendar lacks, is no date.
TEST_F(Convert, DateDigitsReadAsTheirText) {
  struct Case {
    const char *image;
    const char *day;      // TFDATE2CHR of the day read
    const char *written;  // the image TFDWRITE makes of it
  } cases[] = {
      {"19991231", "12/31/1999", "19991231"}, {"00991231", "12/31/0099", "00991231"},
      {"00010101", "01/01/0001", "00010101"}, {"00000101", "  /  /     ", "        "},
      {"01000301", "03/01/0100", "01000301"}, {"20001301", "01/01/2001", "20010101"},
      {"19000229", "03/01/1900", "19000301"}, {"20240931", "10/01/2024", "20241001"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.image);
    TableImage t;
    t.fields = {descriptor("D", 'D', 8, 0)};
    t.nrecs = 1;
    t.records = {std::string(" ") + c.image};
    t.write("date.DBF");
    HdlDbf h = TFDOPEN(S("date"));
    ASSERT_GT(h, 0);
    LngT day = -7;
    ASSERT_EQ(TFDREAD(h, 1, &day), 0);
    EXPECT_STREQ(TFDATE2CHR(day), c.day);
    ASSERT_EQ(TFDWRITE(h, 1, &day), 0);
    EXPECT_EQ(std::string(TfFile[h].recbuf + 1, 8), c.written);
    ASSERT_EQ(TFDCLOSE(h), 0);
  }
}

// Empty dates as other writers leave them (all zeros, blanks, NULs, partly
// blank) read as day 0 and are written back blank: an empty date never
// turns into a real day.
TEST_F(Convert, EmptyDatesStayEmpty) {
  for (std::string img : {std::string("00000000"), std::string("1999    "), std::string("        "),
                          std::string(8, '\0'), std::string("  991231")}) {
    SCOPED_TRACE(img);
    TableImage t;
    t.fields = {descriptor("D", 'D', 8, 0)};
    t.nrecs = 1;
    t.records = {" " + img};
    t.write("date.DBF");
    HdlDbf h = TFDOPEN(S("date"));
    ASSERT_GT(h, 0);
    LngT day = -7;
    ASSERT_EQ(TFDREAD(h, 1, &day), 0);
    EXPECT_EQ(day, 0);
    ASSERT_EQ(TFDWRITE(h, 1, &day), 0);
    ASSERT_EQ(TFDCLOSE(h), 0);
    EXPECT_EQ(str(readFile("date.DBF").data() + 65, 9), std::string(9, ' '));
  }
}

// A table from elsewhere with a D of width 10, an L of width 3 and a field
// of an unknown letter: each takes its own width in the image, the unknown
// one has no member, and the fields after them are read and written in
// their places.
TEST_F(Convert, FieldsOfOtherWidthsAndLettersKeepLaterFieldsAligned) {
  TableImage t;
  t.fields = {descriptor("D", 'D', 10, 0), descriptor("X", 'X', 2, 0), descriptor("L", 'L', 3, 0),
              descriptor("C", 'C', 4, 0)};
  t.nrecs = 1;
  t.records = {" 20000101..??T..ABCD"};
  t.write("odd.DBF");
  HdlDbf h = TFDOPEN(S("odd"));
  ASSERT_GT(h, 0);
  EXPECT_EQ(TfFile[h].reclen, 20);
#pragma pack(push, 1)
  struct Odd {
    LngT date;
    char logical;
    char text[5];
  } rec{};
#pragma pack(pop)
  static_assert(sizeof(Odd) == 10);
  ASSERT_EQ(TFDREAD(h, 1, &rec), 0);
  LngT date = rec.date;
  EXPECT_EQ(date, 2451545);
  EXPECT_EQ(rec.logical, 'T');
  EXPECT_STREQ(rec.text, "ABCD");

  rec.date = 2451546;
  rec.logical = 'F';
  std::strcpy(rec.text, "WXYZ");
  ASSERT_EQ(TFDWRITE(h, 1, &rec), 0);
  EXPECT_EQ(std::string(TfFile[h].recbuf, 20), " 20000102  ??F  WXYZ");
  ASSERT_EQ(TFDCLOSE(h), 0);
}

// The widest N field: formatting a double near its limits with 255
// decimals keeps the first 255 characters of its fixed-point text.
TEST_F(Convert, WidestNumbersAreCutNotOverrun) {
  for (double v : {DBL_MAX, -DBL_MAX, DBL_MIN, 0.0}) {
    TvarT f = {"N", 'N', 255, 255};
    HdlDbf h = oneFieldFromElsewhere(f);
    Bytes rec = memN(v);
    Bytes tail = memC("xyz", 3);
    rec.insert(rec.end(), tail.begin(), tail.end());
    ASSERT_EQ(TFDWRITE(h, TFDNEWREC(h), rec.data()), 0);
    std::vector<char> full(1024);
    std::snprintf(full.data(), full.size(), "%255.255f", v);
    EXPECT_EQ(std::string(TfFile[h].recbuf + 1, 255), std::string(full.data(), 255)) << v;
    EXPECT_EQ(std::string(TfFile[h].recbuf + 256, 3), "xyz");
    Bytes back(rec.size());
    ASSERT_EQ(TFDREAD(h, 1, back.data()), 0);
    ASSERT_EQ(TFDCLOSE(h), 0);
  }
}

// Dates and memo block numbers written into fields of other widths, as
// tables from elsewhere have them: the text (YYYYMMDD, or the block number
// right-aligned in ten) cut to the width or padded with blanks.
TEST_F(Convert, DatesAndBlockNumbersFitFieldsOfAnyWidth) {
  struct Case {
    char type;
    int width;
    LngT value;
    std::string img;
  } cases[] = {{'D', 6, 2451545, "200001"},
               {'D', 10, 2451545, "20000101  "},
               {'D', 3, 0, "   "},
               {'D', 8, 1721426, "00010101"},
               {'M', 4, 7, "    "},
               {'M', 12, 7, "         7  "},
               {'M', 11, INT32_MIN, "-2147483648"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.img);
    TableImage t;
    t.fields = {descriptor("F", c.type, c.width, 0), descriptor("TAIL", 'C', 3, 0)};
    t.nrecs = 1;
    t.records = {std::string(1 + c.width + 3, ' ')};
    t.write("odd.DBF");
    HdlDbf h = TFDOPEN(S("odd"));
    ASSERT_GT(h, 0);
    Bytes rec = memL(c.value);
    Bytes tail = memC("xyz", 3);
    rec.insert(rec.end(), tail.begin(), tail.end());
    ASSERT_EQ(TFDWRITE(h, 1, rec.data()), 0);
    EXPECT_EQ(std::string(TfFile[h].recbuf + 1, c.width + 3u), c.img + "xyz");
    ASSERT_EQ(TFDCLOSE(h), 0);
  }
}

TEST_F(Convert, DayNumbersFarOutsideTheCalendarStayInTheirField) {
  for (LngT day : {INT32_MIN, INT32_MIN + 1, -1, 1, 1721119, INT32_MAX}) {
    TvarT f = {"D", 'D', 8, 0};
    HdlDbf h = oneField(f);
    Bytes rec = memL(day);
    Bytes tail = memC("xyz", 3);
    rec.insert(rec.end(), tail.begin(), tail.end());
    ASSERT_EQ(TFDWRITE(h, TFDNEWREC(h), rec.data()), 0);
    EXPECT_EQ(std::string(TfFile[h].recbuf + 9, 3), "xyz") << day;
    Bytes back(rec.size());
    ASSERT_EQ(TFDREAD(h, 1, back.data()), 0);
    ASSERT_EQ(TFDCLOSE(h), 0);
  }
}

TEST_F(Convert, SwitchedOffMovesOnlyTheBuffer) {
  TvarT f = {"C", 'C', 5, 0};
  HdlDbf h = oneField(f);
  Bytes rec = memC("HELLO", 5);
  Bytes tail = memC("xyz", 3);
  rec.insert(rec.end(), tail.begin(), tail.end());
  ASSERT_EQ(TFDWRITE(h, TFDNEWREC(h), rec.data()), 0);

  TfForceBufs = 0;
  Bytes untouched(rec.size(), 0x55);
  Bytes back = untouched;
  ASSERT_EQ(TFDREAD(h, 1, back.data()), 0);
  EXPECT_EQ(back, untouched);
  std::memcpy(TfFile[h].recbuf, "*WORLDabc", 9);  // written as the buffer holds it
  ASSERT_EQ(TFDWRITE(h, 1, back.data()), 0);
  ASSERT_EQ(TFDCLOSE(h), 0);
  EXPECT_EQ(str(readFile("conv.DBF").data() + 97, 9), "*WORLDabc");
}

// One rule for the mark, with a structure or without and for TFDMARKOF: a
// blank is live, '*' deleted, and any other byte damage (809) that leaves
// the structure as it was and the image in the buffer.
TEST_F(Convert, DeletionMarkOfTheImage) {
  struct Case {
    char mark;
    IntT read;  // 0 live, 1 deleted, -1 refused with 809
  } cases[] = {{' ', 0}, {'*', 1}, {'#', -1}, {'\x14', -1}, {'\0', -1}, {'1', -1}, {'\x1A', -1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mark));
    TableImage t;
    t.fields = {descriptor("C", 'C', 2, 0)};
    t.nrecs = 2;
    t.records = {std::string(1, c.mark) + "ab", " cd"};
    t.write("mark.DBF");
    HdlDbf h = TFDOPEN(S("mark"));  // reads record 1: its mark does not stop the open
    ASSERT_GT(h, 0);
    for (bool withStruct : {false, true}) {
      char out[3] = "zz";
      EXPECT_EQ(TFDREAD(h, 1, withStruct ? out : nullptr), c.read) << withStruct;
      EXPECT_STREQ(out, c.read >= 0 && withStruct ? "ab" : "zz");
      EXPECT_EQ(TfFile[h].deleted, c.read == 1 ? 1 : 0);
      if (c.read < 0) {
        EXPECT_EQ(TfErr, TFE_DREAD_MARK);
      }
      EXPECT_EQ(std::string(TfFile[h].recbuf, 3), std::string(1, c.mark) + "ab");
    }
    EXPECT_EQ(TFDREAD(h, 2, nullptr), 0);
    ASSERT_EQ(TFDCLOSE(h), 0);
    TfErr = 0;
    EXPECT_EQ(TFDMARKOF(static_cast<BytT>(c.mark)), c.read);  // the same rule, for raw readers
    EXPECT_EQ(TfErr, c.read < 0 ? TFE_DREAD_MARK : 0);
  }
}

TEST(ImageFields, PutAndGet) {
  char img[6] = "#####";
  TFPUTFLD(img, "AB", 5);
  EXPECT_EQ(std::string(img, 5), "AB   ");
  TFPUTFLD(img, "ABCDEFG", 5);
  EXPECT_EQ(std::string(img, 5), "ABCDE");
  char out[7];
  TFGETFLD(out, "AB   x", 5);
  EXPECT_EQ(std::string(out, 6), std::string("AB   \0", 6));
}

TEST(MemCopy, OverlappingAreasMoveIntact) {
  char buf[16] = "0123456789";
  EXPECT_EQ(TFMEMCPY(buf + 3, buf, 10), 0);
  EXPECT_EQ(std::string(buf + 3, 10), "0123456789");
  char down[16] = "xyz0123456789";
  TFMEMCPY(down, down + 3, 10);
  EXPECT_EQ(std::string(down, 10), "0123456789");
  TFMEMCPY(down, nullptr, 0);  // nothing to copy
}

}  // namespace
}  // namespace table_test
