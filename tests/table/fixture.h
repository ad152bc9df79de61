// fixture.h - shared pieces of the table tests: the 16-field listing schema
// and its record structure, a scratch-directory fixture that also checks
// that no slot and no allocated block is left behind, and byte helpers.
#ifndef TESTS_TABLE_FIXTURE_H
#define TESTS_TABLE_FIXTURE_H

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "converter/listings.h"
#include "filelib/core/codec.h"
#include "filelib/core/core.h"
#include "filelib/core/seam.h"
#include "filelib/filelib.h"
#include "filelib/table/table.h"
#include "tests/support/scratch.h"
#include "tests/support/settings.h"

namespace table_test {

using Bytes = std::vector<unsigned char>;
using testing_support::readFile;
using testing_support::writeFile;
namespace layout = tf::table;

// Descriptors open in this process.
inline int openFds() {
  int n = 0;
  for (const auto &e : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)e;
    ++n;
  }
  return n;
}

// Each test runs in a fresh directory with the settings at their initial
// values, and must leave no slot taken and no block allocated.
class TableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    blocks_ = tf::seam::liveBlocks();
    fds_ = openFds();
    testing_support::initialSettings();
  }
  void TearDown() override {
    tf::seam::reset();
    for (int n = 1; n <= TFSLOTCOUNT(); ++n) {
      if (TfFile[n].kind == TF_KIND_TABLE) TFDCLOSE(static_cast<HdlDbf>(n));
      EXPECT_EQ(TfFile[n].kind, TF_KIND_FREE) << "slot " << n << " left taken";
      if (TfFile[n].kind != TF_KIND_FREE) _TFPUTFSTRUCT(static_cast<HdlT>(n));
    }
    EXPECT_EQ(tf::seam::liveBlocks(), blocks_) << "blocks leaked";
    EXPECT_EQ(openFds(), fds_) << "descriptors leaked";
  }

  testing_support::ScratchDir dir_;
  long blocks_ = 0;
  int fds_ = 0;
};

// Today's header date (year - 1900, month, day) in UTC.
inline Bytes utcToday() {
  std::time_t now = std::time(nullptr);
  std::tm t{};
  gmtime_r(&now, &t);
  return {static_cast<unsigned char>(t.tm_year), static_cast<unsigned char>(t.tm_mon + 1),
          static_cast<unsigned char>(t.tm_mday)};
}

inline std::string str(const unsigned char *p, std::size_t n) {
  return std::string(reinterpret_cast<const char *>(p), n);
}

inline StrP S(const char *s) { return const_cast<StrP>(s); }

// A 32-byte descriptor as the library writes it.
inline Bytes descriptor(const char *name, char type, unsigned char width, unsigned char dec) {
  Bytes d(layout::kFldSize, 0);
  std::memcpy(d.data() + layout::kFldName, name, std::strlen(name));
  d[layout::kFldType] = static_cast<unsigned char>(type);
  d[layout::kFldWidth] = width;
  d[layout::kFldDecimals] = dec;
  return d;
}

// A table file: header fields, descriptors, terminator and raw records.
struct TableImage {
  unsigned char version = layout::kVersionPlain;
  LngT nrecs = 0;
  int hdrlen = -1;  // -1: computed
  int reclen = -1;  // -1: computed
  bool extension = true;
  LngT delchain = 0;
  LngT trackrecs = -1;  // -1: same as nrecs
  std::vector<Bytes> fields;
  std::vector<std::string> records;  // images without the trailing NUL

  Bytes bytes() const {
    Bytes b(layout::kHdrSize, 0);
    b[layout::kHdrVersion] = version;
    b[layout::kHdrYear] = 99;
    b[layout::kHdrMonth] = 12;
    b[layout::kHdrDay] = 31;
    tf::putLE32s(b.data() + layout::kHdrRecCount, nrecs);
    int width = 1;
    for (const Bytes &f : fields) width += f[layout::kFldWidth];
    int hl = hdrlen >= 0 ? hdrlen : 32 + 32 * static_cast<int>(fields.size()) + 1;
    tf::putLE16(b.data() + layout::kHdrHdrLen, static_cast<std::uint16_t>(hl));
    tf::putLE16(b.data() + layout::kHdrRecLen,
                static_cast<std::uint16_t>(reclen >= 0 ? reclen : width));
    if (extension) {
      tf::putLE16(b.data() + layout::kHdrExtVersion, layout::kExtVersion);
      b[layout::kHdrMarkT] = 'T';
      b[layout::kHdrMarkF] = 'F';
      tf::putLE32s(b.data() + layout::kHdrDelChain, delchain);
      tf::putLE32s(b.data() + layout::kHdrTrackRecs, trackrecs >= 0 ? trackrecs : nrecs);
    }
    for (const Bytes &f : fields) b.insert(b.end(), f.begin(), f.end());
    b.push_back(layout::kTerminator);
    for (const std::string &r : records) b.insert(b.end(), r.begin(), r.end());
    return b;
  }
  void write(const std::string &file) const { writeFile(file, bytes()); }
};


// A table of C4 records whose images are given byte for byte, for the tests
// of deletion and of the chain of deleted records.
class C4TableTest : public TableTest {
 protected:
  static std::string live(const char *text) {
    return (std::string(" ") + text + "    ").substr(0, 5);
  }
  static std::string deleted(RNum link) {
    std::string r = "*....";
    tf::putLE32n(reinterpret_cast<unsigned char *>(r.data()) + 1, link);
    return r;
  }
  static TableImage table(RNum chain, std::vector<std::string> records) {
    TableImage t;
    t.fields = {descriptor("C", 'C', 4, 0)};
    t.nrecs = static_cast<LngT>(records.size());
    t.delchain = chain;
    t.records = std::move(records);
    return t;
  }
  static std::string record(const Bytes &file, RNum n) {
    return str(file.data() + 65 + 5 * (n - 1), 5);
  }
};

}  // namespace table_test

#endif  // TESTS_TABLE_FIXTURE_H
