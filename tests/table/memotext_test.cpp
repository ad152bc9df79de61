// Memo texts: the bytes TFMWRITE lays down, TFMREAD's length and capacity
// rules, memo files that other programs or damage left (block numbers past
// the end, no terminator, a header that points before block 1 or past the
// file), the memo routines through a record's memo field, and every failing
// call of TFMWRITE, after which the memo file reads back as before.
#include <filesystem>

#include "tests/table/fixture.h"

namespace table_test {
namespace {

class MemoText : public TableTest {
 protected:
  void SetUp() override {
    TableTest::SetUp();
    TvarT fields[] = {{"NAME", 'C', 8, 0}, {"NOTES", 'M', 10, 0}};
    ASSERT_EQ(TFDCREATE(S("m"), 2, fields), 0);
    open();
  }
  void TearDown() override {
    if (h_ > 0 && TfFile[h_].kind == TF_KIND_TABLE) {
      EXPECT_EQ(TFDCLOSE(h_), 0);
    }
    TableTest::TearDown();
  }
  void open() {
    h_ = TFDOPEN(S("m"));
    ASSERT_GT(h_, 0);
    memo_ = TfFile[h_].memo;
  }
  void reopen() {
    ASSERT_EQ(TFDCLOSE(h_), 0);
    open();
  }
  std::string read(BNum block) {
    LngT n = TFMREAD(memo_, block, nullptr, 0);
    if (n < 0) return "<fail " + std::to_string(TfErr) + ">";
    std::string text(static_cast<std::size_t>(n) + 1, '#');
    EXPECT_EQ(TFMREAD(memo_, block, text.data(), n + 1), n);
    EXPECT_EQ(text[static_cast<std::size_t>(n)], '\0');
    text.resize(static_cast<std::size_t>(n));
    return text;
  }
  HdlDbf h_ = -1;
  HdlDbt memo_ = -1;
};

// The memo's bytes: text, 0x1A 0x1A, zeros to the end of the block; the
// next free block counts on and is in the header after the close.
TEST_F(MemoText, BlocksOnDisk) {
  EXPECT_EQ(TFMWRITE(memo_, "hello", 5), 1);
  EXPECT_EQ(TFMWRITE(memo_, std::string(510, 'a').c_str(), 510), 2);  // 512 with the terminator
  EXPECT_EQ(TFMWRITE(memo_, std::string(511, 'b').c_str(), 511), 3);  // one byte over: two blocks
  EXPECT_EQ(TFMWRITE(memo_, "", 0), 5);
  EXPECT_EQ(TfFile[memo_].nextblk, 6);
  reopen();
  Bytes f = readFile("m.DBT");
  ASSERT_EQ(f.size(), 6u * 512);
  EXPECT_EQ(tf::getLE32s(f.data()), 6);
  Bytes first(f.begin() + 512, f.begin() + 1024);
  Bytes want(512, 0);
  std::memcpy(want.data(), "hello\x1A\x1A", 7);
  EXPECT_EQ(first, want);
  EXPECT_EQ(f[1024 + 510], 0x1A);
  EXPECT_EQ(f[1024 + 511], 0x1A);
  EXPECT_EQ(f[1536 + 510], 'b');
  EXPECT_EQ(f[1536 + 511], 0x1A);
  EXPECT_EQ(f[2048], 0x1A);  // the second byte of the terminator
  EXPECT_EQ(f[2049], 0);
  EXPECT_EQ(f[2560], 0x1A);
  EXPECT_EQ(f[2561], 0x1A);
  EXPECT_EQ(read(1), "hello");
  EXPECT_EQ(read(2), std::string(510, 'a'));
  EXPECT_EQ(read(3), std::string(511, 'b'));
  EXPECT_EQ(read(5), "");
}

// Memo files past 4 GiB, as sparse files: a header whose next free block
// lies past the end of the file places the next memo there, and it reads
// back through its field after a reopen.  Block numbers pass 2^31; at the
// last block the header's four bytes can hold, a memo that fits is written
// and one more block is refused with the code that names the limit,
// leaving the next free block as it was.
TEST_F(MemoText, PastFourGibibytesAndAtTheLastBlock) {
  struct Case {
    BNum next;  // the header's next free block
    bool fits;  // whether a second memo of two blocks still fits
  } cases[] = {
      {10000000, true},     // 5.12 GB
      {2147483646, true},   // the second memo from block 2^31 - 1 on: 1 TiB
      {4294967293, false},  // two blocks more would pass 2^32 - 1: 2 TiB
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.next);
    ASSERT_EQ(TFDCLOSE(h_), 0);
    Bytes head = readFile("m.DBT");
    tf::putLE32(head.data(), static_cast<std::uint32_t>(c.next));
    writeFile("m.DBT", head);
    open();
    ASSERT_EQ(TFDWRITE(h_, TFDNEWREC(h_), nullptr), 0);
    const std::string text = "far out, " + std::to_string(c.next);
    ASSERT_EQ(TFDPUTMEMO(h_, "NOTES", text.c_str(), static_cast<LngT>(text.size())), 0);
    ASSERT_EQ(TFDWRITE(h_, TFDSIZE(h_), nullptr), 0);
    const std::string more(600, 'm');
    if (c.fits) {
      EXPECT_EQ(TFMWRITE(memo_, more.c_str(), 600), c.next + 1);
    } else {
      EXPECT_EQ(TFMWRITE(memo_, more.c_str(), 600), -1);
      EXPECT_EQ(TfErr, TFE_MWRITE_FULL);
      EXPECT_EQ(TfFile[memo_].nextblk, c.next + 1);
    }
    reopen();
    EXPECT_EQ(TfFile[memo_].nextblk, c.next + (c.fits ? 3 : 1));
    EXPECT_EQ(read(c.next), text);
    if (c.fits) {
      EXPECT_EQ(read(c.next + 1), more);
    }
    char back[64] = {};
    ASSERT_EQ(TFDREAD(h_, TFDSIZE(h_), nullptr), 0);
    ASSERT_EQ(TFDGETMEMO(h_, "NOTES", back, sizeof back), static_cast<LngT>(text.size()));
    EXPECT_EQ(back, text);
    EXPECT_EQ(std::filesystem::file_size("m.DBT"),
              (static_cast<std::uintmax_t>(c.next) + (c.fits ? 3 : 1)) * 512);
    ASSERT_EQ(TFDCLOSE(h_), 0);
    std::filesystem::resize_file("m.DBT", 512);
    open();
  }
}

TEST_F(MemoText, CapacityRules) {
  ASSERT_EQ(TFMWRITE(memo_, "abcdef", 6), 1);
  char buf[8];
  std::memset(buf, '#', sizeof buf);
  EXPECT_EQ(TFMREAD(memo_, 1, buf, 3), 6);  // the first three, no NUL
  EXPECT_EQ(std::string(buf, 4), "abc#");
  std::memset(buf, '#', sizeof buf);
  EXPECT_EQ(TFMREAD(memo_, 1, buf, 6), 6);  // all of it, still no room for the NUL
  EXPECT_EQ(std::string(buf, 7), "abcdef#");
  EXPECT_EQ(TFMREAD(memo_, 1, buf, 8), 6);
  EXPECT_STREQ(buf, "abcdef");
}

// A text of 16 MiB and more, written and read back in one call each.
TEST_F(MemoText, LongTexts) {
  std::string text(16u << 20, 'x');
  for (std::size_t i = 0; i < text.size(); i += 4093) text[i] = static_cast<char>('a' + i % 26);
  BNum block = TFMWRITE(memo_, text.c_str(), static_cast<LngT>(text.size()));
  ASSERT_EQ(block, 1);
  EXPECT_EQ(TfFile[memo_].nextblk, 1 + (16 << 20) / 512 + 1);
  reopen();
  EXPECT_TRUE(read(block) == text);
}

TEST_F(MemoText, RefusedWritesChangeNothing) {
  Bytes before = readFile("m.DBT");
  struct Case {
    const char *text;
    LngT length;
    int code;
  } cases[] = {
      {"a\x1A"
       "b",
       3, TFE_MWRITE_EOFBYTE},
      {"\x1A", 1, TFE_MWRITE_EOFBYTE},
      {nullptr, 1, TFE_MWRITE_ARGS},
      {"a", -1, TFE_MWRITE_ARGS},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(TFMWRITE(memo_, c.text, c.length), -1);
    EXPECT_EQ(TfErr, c.code);
  }
  EXPECT_EQ(TFMWRITE(h_, "a", 1), -1);  // a table is not a memo file
  EXPECT_EQ(TfErr, TFE_MWRITE_HANDLE);
  EXPECT_EQ(TFMREAD(h_, 1, nullptr, 0), -1);
  EXPECT_EQ(TfErr, TFE_MREAD_HANDLE);
  EXPECT_EQ(TfFile[memo_].nextblk, 1);
  reopen();
  EXPECT_EQ(readFile("m.DBT"), before);
}

// Memo files as damage leaves them: every read gives a code of its own and
// nothing is read past the file or the buffer; TFMINSPECT reads every text
// that starts inside the file, up to its terminator or the file's end.
TEST_F(MemoText, DamagedMemoFiles) {
  ASSERT_EQ(TFMWRITE(memo_, "first", 5), 1);
  ASSERT_EQ(TFMWRITE(memo_, "second", 6), 2);
  ASSERT_EQ(TFDCLOSE(h_), 0);
  h_ = -1;
  Bytes good = readFile("m.DBT");
  struct Case {
    const char *what;
    BNum nextblk;      // written into the header, unsigned
    std::size_t size;  // the file cut to this size
    BNum block;
    int code;
    const char *inspected;  // what TFMINSPECT reads there; null: TFE_MREAD_BLOCK
  } cases[] = {
      {"block 0", 3, good.size(), 0, TFE_MREAD_BLOCK, nullptr},
      {"at the next free block", 3, good.size(), 3, TFE_MREAD_BLOCK, nullptr},
      {"negative block", 3, good.size(), -5, TFE_MREAD_BLOCK, nullptr},
      {"header before block 1", 0, good.size(), 1, TFE_MREAD_BLOCK, "first"},
      {"header at the most it holds", 0xFFFFFFFF, good.size(), 0xFFFFFFFF, TFE_MREAD_BLOCK,
       nullptr},
      {"block past 2^32", 0xFFFFFFFF, good.size(), 0x100000001, TFE_MREAD_BLOCK, nullptr},
      {"header past the file", 99, good.size(), 50, TFE_MREAD_UNTERMINATED, nullptr},
      {"no terminator", 3, 1024 + 6, 2, TFE_MREAD_UNTERMINATED, "second"},
      {"file cut in the text", 3, 1024 + 3, 2, TFE_MREAD_UNTERMINATED, "sec"},
      {"largest block below 2^31", 0x7FFFFFFF, good.size(), 0x7FFFFFFE, TFE_MREAD_UNTERMINATED,
       nullptr},
      {"largest block", 0xFFFFFFFF, good.size(), 0xFFFFFFFE, TFE_MREAD_UNTERMINATED, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Bytes f = good;
    tf::putLE32(f.data(), static_cast<std::uint32_t>(c.nextblk));
    f.resize(c.size);
    writeFile("m.DBT", f);
    open();
    char buf[16];
    EXPECT_EQ(TFMREAD(memo_, c.block, buf, sizeof buf), -1);
    EXPECT_EQ(TfErr, c.code);
    EXPECT_EQ(TFMREAD(memo_, c.block, nullptr, 0), -1);
    // A salvager reads what other programs read, whatever the header says.
    std::memset(buf, '#', sizeof buf);
    LngT got = TFMINSPECT(memo_, c.block, buf, sizeof buf);
    if (c.inspected == nullptr) {
      EXPECT_EQ(got, -1);
      EXPECT_EQ(TfErr, TFE_MREAD_BLOCK);
    } else {
      EXPECT_EQ(got, static_cast<LngT>(std::strlen(c.inspected)));
      EXPECT_STREQ(buf, c.inspected);
    }
    if (c.nextblk < 1 || c.nextblk == 0xFFFFFFFF) {
      EXPECT_EQ(TFMWRITE(memo_, "x", 1), -1);
      EXPECT_EQ(TfErr, c.nextblk < 1 ? TFE_MWRITE_HEADER : TFE_MWRITE_FULL);
    }
    ASSERT_EQ(TFDCLOSE(h_), 0);
    h_ = -1;
  }
  writeFile("m.DBT", good);
  open();
  EXPECT_EQ(TFMREAD(memo_, 1, nullptr, -1), -1);
  EXPECT_EQ(TfErr, TFE_MREAD_ARGS);
  EXPECT_EQ(TFMREAD(memo_, 1, nullptr, 4), -1);
  EXPECT_EQ(TfErr, TFE_MREAD_ARGS);
  tf::seam::failAt(tf::seam::kRead, 1);
  EXPECT_EQ(TFMREAD(memo_, 1, nullptr, 0), -1);
  EXPECT_EQ(TfErr, TFE_MREAD_READ);
}

// Through the memo field of the record buffer: the field holds the block
// number right-aligned; no memo is a blank field, and a field holding 0 is
// no memo either.
TEST_F(MemoText, ThroughTheMemoField) {
  TfForceBufs = 0;
  ASSERT_EQ(TFDBLANK(h_), 0);
  char buf[32];
  EXPECT_EQ(TFDGETMEMO(h_, "notes", buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "");
  ASSERT_EQ(TFDPUTMEMO(h_, "Notes", "a memo", 6), 0);
  EXPECT_EQ(std::string(TfFile[h_].recbuf + 9, 10), "         1");
  ASSERT_EQ(TFDWRITE(h_, TFDNEWREC(h_), nullptr), 0);
  // Rewriting appends a new memo; the old blocks stay unused.
  ASSERT_EQ(TFDPUTMEMO(h_, "NOTES", "longer memo", 11), 0);
  EXPECT_EQ(std::string(TfFile[h_].recbuf + 9, 10), "         2");
  ASSERT_EQ(TFDWRITE(h_, 1, nullptr), 0);
  ASSERT_EQ(TFDPUTMEMO(h_, "NOTES", "", 0), 0);
  EXPECT_EQ(std::string(TfFile[h_].recbuf + 9, 10), std::string(10, ' '));
  ASSERT_EQ(TFDWRITE(h_, TFDNEWREC(h_), nullptr), 0);
  reopen();
  ASSERT_EQ(TFDREAD(h_, 1, nullptr), 0);
  EXPECT_EQ(TFDGETMEMO(h_, "NOTES", nullptr, 0), 11);
  EXPECT_EQ(TFDGETMEMO(h_, "NOTES", buf, sizeof buf), 11);
  EXPECT_STREQ(buf, "longer memo");
  EXPECT_EQ(TFDGETFLD(h_, "NOTES", buf, sizeof buf), 1);
  EXPECT_STREQ(buf, "2");
  ASSERT_EQ(TFDREAD(h_, 2, nullptr), 0);
  EXPECT_EQ(TFDGETMEMO(h_, "NOTES", buf, sizeof buf), 0);

  std::memcpy(TfFile[h_].recbuf + 9, "         0", 10);
  EXPECT_EQ(TFDGETMEMO(h_, "NOTES", buf, sizeof buf), 0);
  std::memcpy(TfFile[h_].recbuf + 9, "      1x  ", 10);
  EXPECT_EQ(TFDGETMEMO(h_, "NOTES", buf, sizeof buf), -1);
  EXPECT_EQ(TfErr, TFE_DGETMEMO_VALUE);
  EXPECT_EQ(TFDGETMEMO(h_, "NAME", buf, sizeof buf), -1);
  EXPECT_EQ(TfErr, TFE_DGETMEMO_NAME);
  EXPECT_EQ(TFDPUTMEMO(h_, "NAME", "x", 1), -1);
  EXPECT_EQ(TfErr, TFE_DPUTMEMO_NAME);
  EXPECT_EQ(TFDGETMEMO(0, "NOTES", buf, sizeof buf), -1);
  EXPECT_EQ(TfErr, TFE_DGETMEMO_HANDLE);
  EXPECT_EQ(TFDPUTMEMO(0, "NOTES", "x", 1), -1);
  EXPECT_EQ(TfErr, TFE_DPUTMEMO_HANDLE);
  std::string before(TfFile[h_].recbuf, TfFile[h_].reclen);
  EXPECT_EQ(TFDPUTMEMO(h_, "NOTES", "a\x1A", 2), -1);
  EXPECT_EQ(TfErr, TFE_MWRITE_EOFBYTE);
  EXPECT_EQ(std::string(TfFile[h_].recbuf, TfFile[h_].reclen), before);
}

TEST_F(MemoText, MemoFieldsWithoutTheirFile) {
  ASSERT_EQ(TFDCLOSE(h_), 0);
  TfForceMemo = 0;
  open();
  char buf[8];
  EXPECT_EQ(TFDGETMEMO(h_, "NOTES", buf, sizeof buf), -1);
  EXPECT_EQ(TfErr, TFE_DGETMEMO_NOMEMO);
  EXPECT_EQ(TFDPUTMEMO(h_, "NOTES", "x", 1), -1);
  EXPECT_EQ(TfErr, TFE_DPUTMEMO_NOMEMO);

  // A field too narrow for the next block number refuses before a block is
  // written.
  TableImage t;
  t.version = layout::kVersionMemo;
  t.fields = {descriptor("M", 'M', 1, 0)};
  t.write("n.DBF");
  Bytes memo(512, 0);
  tf::putLE32s(memo.data(), 10);
  writeFile("n.DBT", memo);
  TfForceMemo = 1;
  HdlDbf n = TFDOPEN(S("n"));
  ASSERT_GT(n, 0);
  EXPECT_EQ(TFDPUTMEMO(n, "M", "x", 1), -1);
  EXPECT_EQ(TfErr, TFE_DPUTMEMO_FIT);
  ASSERT_EQ(TFDCLOSE(n), 0);
  EXPECT_EQ(readFile("n.DBT"), memo);
}

// Every system call of TFMWRITE fails in turn, with and without the
// automatic write-back: the call fails with a code of its own, the next
// free block stays, and the memo file reads back as before.
TEST_F(MemoText, EveryFailingCallOfAWrite) {
  ASSERT_EQ(TFMWRITE(memo_, "kept", 4), 1);
  reopen();
  const std::string text(70000, 't');
  for (FlgT autoFlush : {FlgT{0}, FlgT{1}}) {
    TfAutoFlush = autoFlush;
    bool failed = true;
    for (unsigned long n = 1; failed; ++n) {
      SCOPED_TRACE(n);
      tf::seam::reset();
      tf::seam::failAnyAt(n);
      BNum got = TFMWRITE(memo_, text.c_str(), static_cast<LngT>(text.size()));
      failed = tf::seam::fired();
      tf::seam::reset();
      if (!failed) {
        EXPECT_EQ(got, 2);
        break;
      }
      EXPECT_EQ(got, -1);
      EXPECT_TRUE(TfErr == TFE_MWRITE_WRITE || TfErr == TFE_MWRITE_FLUSH) << TfErr;
      EXPECT_EQ(TfFile[memo_].nextblk, 2);
      EXPECT_EQ(tf::getLE32s(readFile("m.DBT").data()), 2);
      EXPECT_EQ(read(1), "kept");
    }
    reopen();
    EXPECT_EQ(read(2), text);
    // Start the next round from the same memo file.
    ASSERT_EQ(TFDCLOSE(h_), 0);
    Bytes f = readFile("m.DBT");
    f.resize(1024);
    tf::putLE32s(f.data(), 2);
    writeFile("m.DBT", f);
    open();
  }
}

}  // namespace
}  // namespace table_test
