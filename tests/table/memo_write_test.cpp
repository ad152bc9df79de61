// Memos written in the dBASE IV and FoxPro formats: the bytes of a new memo
// file, each memo's head, data and zeros to the end of its last block at
// lengths around the block edges, the next free block in the header's own
// byte order, data holding 0x1A and NUL, rewritten memos appended (the old
// blocks left as they are), and a memo field of a Visual FoxPro table that
// holds its block number in four bytes and gives G and P memos their types.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

#include "filelib/core/codec.h"
#include "filelib/table/memo_formats.h"
#include "filelib/table/table.h"
#include "tests/table/fixture.h"

namespace {

using namespace table_test;
using tf::table::MemoFormat;

struct Format {
  MemoFormat format;
  const char *file;
  std::uint32_t blockSize;  // of a new file
  BNum first;               // its next free block
  bool bigEndian;
};

constexpr Format kFormats[] = {
    {MemoFormat::kDbase4, "w.DBT", 512, 1, false},
    {MemoFormat::kFoxPro, "w.FPT", 64, 8, true},
};

std::uint32_t number(const unsigned char *p, bool bigEndian) {
  return bigEndian ? tf::getBE32(p) : tf::getLE32(p);
}

class MemoWrite : public TableTest {
 protected:
  // v.DBF, a table of the FoxPro kind with one record whose memo fields
  // NOTES, PIC and DRAW hold their blocks in four bytes, and its new v.FPT,
  // open for writing.
  HdlDbf fourByteTable() {
    TableImage t;
    t.version = 0x30;
    t.extension = false;
    t.fields = {descriptor("NOTES", 'M', 4, 0), descriptor("PIC", 'G', 4, 0),
                descriptor("DRAW", 'P', 4, 0)};
    t.records = {std::string(1 + 12, '\0')};
    t.records[0][0] = ' ';
    t.nrecs = 1;
    t.hdrlen = 32 + 3 * 32 + 1 + 263;
    Bytes image = t.bytes();
    image[28] = 0x02;  // the table has a memo file
    image.insert(image.begin() + 32 + 3 * 32 + 1, 263, 0);
    writeFile("v.DBF", image);
    EXPECT_EQ(tf::table::createMemo(S("v"), true, MemoFormat::kFoxPro), 0);
    HdlDbf h = TFDOPEN(S("v"));
    if (h <= 0 || TFDREAD(h, 1, nullptr) != 0) return -1;
    // Tables of this version are read only so far; their memo file is not.
    TfFile[TfFile[h].memo].flags &= static_cast<FlgT>(~TF_FLAG_RDONLY);
    return h;
  }
  HdlDbt create(const Format &f) {
    EXPECT_EQ(tf::table::createMemo(S("w"), true, f.format), 0);
    return tf::table::openMemoFile(S("w"), f.format, false);
  }
  static std::string read(HdlDbt memo, BNum block) {
    LngT n = TFMREAD(memo, block, nullptr, 0);
    if (n < 0) return "<fail " + std::to_string(TfErr) + ">";
    std::string data(static_cast<std::size_t>(n), '#');
    EXPECT_EQ(TFMREAD(memo, block, data.data(), n), n);
    return data;
  }
};

// A new file is its 512-byte header alone: the next free block after it and
// the block size, each in the format's byte order.
TEST_F(MemoWrite, NewFiles) {
  for (const Format &f : kFormats) {
    SCOPED_TRACE(f.file);
    ASSERT_EQ(tf::table::createMemo(S("w"), true, f.format), 0);
    Bytes b = readFile(f.file);
    ASSERT_EQ(b.size(), 512u);
    EXPECT_EQ(number(b.data(), f.bigEndian), static_cast<std::uint32_t>(f.first));
    EXPECT_EQ(f.bigEndian ? tf::getBE16(b.data() + 6) : tf::getLE16(b.data() + 20), f.blockSize);
    // A second fresh creation never empties the first file.
    EXPECT_EQ(tf::table::createMemo(S("w"), true, f.format), -1);
    EXPECT_EQ(TfErr, TFE_MCREATE_CREATE);
    std::remove(f.file);
  }
}

// Data lengths around the block edges (the 8-byte head counted): the
// blocks each memo takes, its bytes on disk and its reading; then the next
// free block in the header after the close.
TEST_F(MemoWrite, BlockEdges) {
  for (const Format &f : kFormats) {
    SCOPED_TRACE(f.file);
    HdlDbt memo = create(f);
    ASSERT_GT(memo, 0);
    const LngT bs = static_cast<LngT>(f.blockSize);
    struct Case {
      LngT length;
      LngT blocks;
    } cases[] = {{0, 1},
                 {1, 1},
                 {bs - 9, 1},
                 {bs - 8, 2},  // fills its block: one more (Perl XBase reads past it)
                 {bs - 7, 2},
                 {bs - 1, 2},
                 {bs, 2},
                 {bs + 1, 2},
                 {2 * bs - 8, 3},
                 {2 * bs - 7, 3},
                 {70000, (70000 + 8) / bs + 1}};
    LngT next = f.first;
    std::vector<std::pair<LngT, std::string>> written;
    for (const Case &c : cases) {
      SCOPED_TRACE(c.length);
      std::string data(static_cast<std::size_t>(c.length), 'x');
      for (std::size_t i = 0; i < data.size(); i += 7)
        data[i] = static_cast<char>(i % 3 == 0 ? 0x1A : 0);
      ASSERT_EQ(TFMWRITE(memo, data.data(), c.length), next);
      EXPECT_EQ(TfFile[memo].nextblk, next + c.blocks);
      EXPECT_TRUE(read(memo, next) == data);
      written.emplace_back(next, data);
      next += c.blocks;
    }
    ASSERT_EQ(TFMCLOSE(memo), 0);
    Bytes b = readFile(f.file);
    ASSERT_EQ(b.size(), static_cast<std::size_t>(next) * f.blockSize);
    EXPECT_EQ(number(b.data(), f.bigEndian), static_cast<std::uint32_t>(next));
    for (std::size_t i = 0; i < written.size(); ++i) {
      SCOPED_TRACE(i);
      const std::size_t at = static_cast<std::size_t>(written[i].first) * f.blockSize;
      const std::string &data = written[i].second;
      const std::size_t end = i + 1 < written.size()
                                  ? static_cast<std::size_t>(written[i + 1].first) * f.blockSize
                                  : b.size();
      if (f.bigEndian) {
        EXPECT_EQ(tf::getBE32(b.data() + at), 1u);  // text
        EXPECT_EQ(tf::getBE32(b.data() + at + 4), data.size());
      } else {
        EXPECT_EQ(str(b.data() + at, 4), std::string("\xFF\xFF\x08\x00", 4));
        EXPECT_EQ(tf::getLE32(b.data() + at + 4), data.size() + 8);
      }
      EXPECT_TRUE(str(b.data() + at + 8, data.size()) == data);
      for (std::size_t k = at + 8 + data.size(); k < end; ++k) ASSERT_EQ(b[k], 0) << k;
    }
    std::remove(f.file);
  }
}

// A table of the FoxPro kind whose memo fields hold their blocks in four
// bytes: a memo grows, shrinks and goes, each rewrite appended after the
// others and the old blocks left as they were; G and P memos carry the
// object and picture types.
TEST_F(MemoWrite, FourByteMemoFields) {
  HdlDbf h = fourByteTable();
  ASSERT_GT(h, 0);

  struct Step {
    const char *field;
    std::string data;
    BNum block;  // the field's block after the step, 0 for none
    std::uint32_t type;
  } steps[] = {
      {"NOTES", "short", 8, 1},
      {"NOTES", std::string(200, 'g'), 9, 1},  // grown: 208 bytes in 4 blocks
      {"NOTES", "s", 13, 1},                   // shrunk
      {"PIC", std::string("\0\x1A\xFF", 3), 14, 2},
      {"DRAW", "pict", 15, 0},
      {"NOTES", "", 0, 0},  // removed
  };
  char buf[256];
  for (const Step &s : steps) {
    SCOPED_TRACE(s.field + std::string(" ") + std::to_string(s.block));
    ASSERT_EQ(TFDPUTMEMO(h, s.field, s.data.data(), static_cast<LngT>(s.data.size())), 0);
    const int at = std::strcmp(s.field, "NOTES") == 0 ? 1
                   : std::strcmp(s.field, "PIC") == 0 ? 5
                                                      : 9;
    EXPECT_EQ(tf::getLE32s(reinterpret_cast<unsigned char *>(TfFile[h].recbuf + at)), s.block);
    EXPECT_EQ(TFDGETMEMO(h, s.field, buf, sizeof buf), static_cast<LngT>(s.data.size()));
    EXPECT_EQ(std::string(buf, s.data.size()), s.data);
  }
  ASSERT_EQ(TFDCLOSE(h), 0);
  Bytes fpt = readFile("v.FPT");
  ASSERT_EQ(fpt.size(), 16u * 64);
  EXPECT_EQ(tf::getBE32(fpt.data()), 16u);
  for (const Step &s : steps) {
    if (s.block == 0) continue;
    SCOPED_TRACE(s.block);
    const unsigned char *b = fpt.data() + s.block * 64;
    EXPECT_EQ(tf::getBE32(b), s.type);
    EXPECT_EQ(str(b + 8, s.data.size()), s.data);
  }
}

// Sparse memo files whose header's next free block lies past 2^31 and at
// 2^32 - 1, the most its four unsigned bytes hold (1 TiB to 2 TiB in
// dBASE IV's 512-byte blocks, 128 to 256 GiB in FoxPro's 64): a memo lands
// at that block, the header holds the new next free block unsigned in its
// byte order, and the memo reads back after a reopen; the memo that would
// pass the limit is refused with the code that names it, the header left
// as it was.
TEST_F(MemoWrite, BlockNumbersPastTwoToThe31) {
  struct Case {
    BNum next;  // the header's next free block
    bool fits;  // whether a memo of one block still fits
  } cases[] = {
      {0x7FFFFFFF, true},   // the last block below 2^31
      {0xC0000000, true},   // past 2^31
      {0xFFFFFFFE, true},   // its next free block becomes 2^32 - 1
      {0xFFFFFFFF, false},  // the most the header holds
  };
  for (const Format &f : kFormats) {
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(f.file) + " " + std::to_string(c.next));
      ASSERT_EQ(tf::table::createMemo(S("w"), true, f.format), 0);
      Bytes head = readFile(f.file);
      const auto next = static_cast<std::uint32_t>(c.next);
      if (f.bigEndian)
        tf::putBE32(head.data(), next);
      else
        tf::putLE32(head.data(), next);
      writeFile(f.file, head);
      HdlDbt memo = tf::table::openMemoFile(S("w"), f.format, false);
      ASSERT_GT(memo, 0);
      EXPECT_EQ(TfFile[memo].nextblk, c.next);
      EXPECT_EQ(TFMWRITE(memo, "far out", 7), c.fits ? c.next : -1);
      if (!c.fits) {
        EXPECT_EQ(TfErr, TFE_MWRITE_FULL);
      }
      ASSERT_EQ(TFMCLOSE(memo), 0);
      unsigned char after[4] = {};
      std::ifstream(f.file, std::ios::binary).read(reinterpret_cast<char *>(after), sizeof after);
      EXPECT_EQ(number(after, f.bigEndian), next + (c.fits ? 1u : 0u));
      memo = tf::table::openMemoFile(S("w"), f.format, false);
      ASSERT_GT(memo, 0);
      if (c.fits) {
        EXPECT_EQ(read(memo, c.next), "far out");
      }
      ASSERT_EQ(TFMCLOSE(memo), 0);
      std::remove(f.file);
    }
  }
}

// A four-byte memo field holds its block number unsigned: past 2^31 it is
// stored, read back and named by TFDGETFLD as the number it is.
TEST_F(MemoWrite, FourByteFieldsPastTwoToThe31) {
  for (const BNum next : {BNum{0x80000000}, BNum{0xFFFFFFFE}}) {
    SCOPED_TRACE(next);
    HdlDbf h = fourByteTable();
    ASSERT_GT(h, 0);
    TfFile[TfFile[h].memo].nextblk = next;
    ASSERT_EQ(TFDPUTMEMO(h, "NOTES", "far out", 7), 0);
    EXPECT_EQ(tf::getLE32(reinterpret_cast<unsigned char *>(TfFile[h].recbuf + 1)), next);
    char buf[16] = {};
    EXPECT_EQ(TFDGETMEMO(h, "NOTES", buf, sizeof buf), 7);
    EXPECT_STREQ(buf, "far out");
    ASSERT_GT(TFDGETFLD(h, "NOTES", buf, sizeof buf), 0);
    EXPECT_EQ(std::string(buf), std::to_string(next));
    // At 2^32 - 1 the header can name no block after another memo.
    EXPECT_EQ(TFDPUTMEMO(h, "PIC", "x", 1), next == 0xFFFFFFFE ? -1 : 0);
    ASSERT_EQ(TFDCLOSE(h), 0);
    std::remove("v.FPT");
    std::remove("v.DBF");
  }
}

// Refusals: a full field, a read-only file, a header whose next free block
// lies inside the header; the file is unchanged by each.
TEST_F(MemoWrite, Refusals) {
  for (const Format &f : kFormats) {
    SCOPED_TRACE(f.file);
    HdlDbt memo = create(f);
    ASSERT_GT(memo, 0);
    TfFile[memo].flags |= TF_FLAG_RDONLY;
    EXPECT_EQ(TFMWRITE(memo, "a", 1), -1);
    EXPECT_EQ(TfErr, TFE_MWRITE_RDONLY);
    TfFile[memo].flags &= static_cast<FlgT>(~TF_FLAG_RDONLY);
    TfFile[memo].nextblk = f.first - 1;
    EXPECT_EQ(TFMWRITE(memo, "a", 1), -1);
    EXPECT_EQ(TfErr, TFE_MWRITE_HEADER);
    EXPECT_EQ(TFMREAD(memo, f.first - 1, nullptr, 0), -1);
    EXPECT_EQ(TfErr, TFE_MREAD_BLOCK);
    TfFile[memo].nextblk = f.first;
    EXPECT_EQ(TFMWRITE(memo, nullptr, 1), -1);
    EXPECT_EQ(TfErr, TFE_MWRITE_ARGS);
    ASSERT_EQ(TFMCLOSE(memo), 0);
    EXPECT_EQ(readFile(f.file).size(), 512u);
    std::remove(f.file);
  }
}

}  // namespace
