// version_types_test.cpp - the C++ values of the other table versions'
// fields, read from a Visual FoxPro table laid out here byte by byte: I, B
// and Y as numbers (a currency exact as an integer when whole), T as a time
// point, D as a day, a G memo's binary contents and any field's bytes,
// std::optional of each for null and blank fields; binary contents stored
// in a memo field; and every type set, written and read back in a table
// created in that version.
#include <chrono>
#include <cstring>

#include "filelib/core/codec.h"
#include "tests/cpp/cpp_fixture.h"
#include "tests/support/descriptor.h"

namespace cpp_test {
namespace {

using namespace std::chrono;
using filelib::date_time;
using filelib::Record;
using filelib::Table;
using Bytes = std::vector<unsigned char>;
using testing_support::flaggedDescriptor;


std::vector<std::byte> bytes(std::string_view s) {
  const auto *p = reinterpret_cast<const std::byte *>(s.data());
  return {p, p + s.size()};
}

class VersionTypesTest : public CppTest {
 protected:
  // NAME C(3) nullable, QTY I, PRICE Y, AT T nullable, RATE B, BORN D,
  // PIC G, _NullFlags; two records.
  void SetUp() override {
    CppTest::SetUp();
    const Bytes fields[] = {
        flaggedDescriptor("NAME", 'C', 3, 0x02), flaggedDescriptor("QTY", 'I', 4, 0),
        flaggedDescriptor("PRICE", 'Y', 8, 0),   flaggedDescriptor("AT", 'T', 8, 0x02),
        flaggedDescriptor("RATE", 'B', 8, 0),    flaggedDescriptor("BORN", 'D', 8, 0),
        flaggedDescriptor("PIC", 'G', 4, 0x04),  flaggedDescriptor("_NullFlags", '0', 1, 0x05)};
    const std::size_t count = std::size(fields);
    const std::size_t hdrlen = 32 + count * 32 + 1 + 263;
    const std::size_t reclen = 1 + 3 + 4 + 8 + 8 + 8 + 8 + 4 + 1;
    Bytes t(32, 0);
    t[0] = 0x30;
    t[28] = 0x02;
    tf::putLE32(t.data() + 4, 2);
    tf::putLE16(t.data() + 8, static_cast<std::uint16_t>(hdrlen));
    tf::putLE16(t.data() + 10, static_cast<std::uint16_t>(reclen));
    for (const Bytes &f : fields) t.insert(t.end(), f.begin(), f.end());
    t.push_back(0x0D);
    t.resize(hdrlen, 0);
    auto record = [&](const char *name, std::int32_t qty, std::int64_t price, std::int32_t day,
                      std::int32_t ms, double rate, const char *born, std::int32_t pic,
                      unsigned char nulls) {
      Bytes r(reclen, 0);
      r[0] = ' ';
      std::memcpy(r.data() + 1, name, 3);
      tf::putLE32s(r.data() + 4, qty);
      tf::putLE32(r.data() + 8, static_cast<std::uint32_t>(price));
      tf::putLE32(r.data() + 12,
                  static_cast<std::uint32_t>(static_cast<std::uint64_t>(price) >> 32));
      tf::putLE32s(r.data() + 16, day);
      tf::putLE32s(r.data() + 20, ms);
      tf::putLEDouble(r.data() + 24, rate);
      std::memcpy(r.data() + 32, born, 8);
      tf::putLE32s(r.data() + 40, pic);
      r[44] = nulls;
      t.insert(t.end(), r.begin(), r.end());
    };
    // 922337203685477 whole: its ten-thousandths lie beyond a double's exact
    // integers.
    record("abc", -7, 9223372036854770000, 2458909, 3723004, 1.5, "20010203", 8, 0);
    record("   ", 0, -123400, 0, 0, 0, "        ", 0, 0x03);  // NAME and AT null
    t.push_back(0x1A);
    testing_support::writeFile("v.dbf", t);
    Bytes fpt(9 * 64, 0);
    fpt[3] = 9;
    fpt[7] = 64;
    const unsigned char pic[] = {0, 0, 0, 2, 0, 0, 0, 3, 0x00, 0x1A, 0xFF};
    std::memcpy(fpt.data() + 8 * 64, pic, sizeof pic);
    testing_support::writeFile("v.fpt", fpt);
  }
};

TEST_F(VersionTypesTest, ValuesOfEveryType) {
  Table t = Table::open("v.dbf", filelib::open_mode::read_only);
  Record r = t.read(1);
  EXPECT_EQ(r["QTY"].as<std::int64_t>(), -7);
  EXPECT_EQ(r["QTY"].as<double>(), -7.0);
  EXPECT_EQ(r["PRICE"].as<std::int64_t>(), 922337203685477);
  EXPECT_EQ(r["RATE"].as<double>(), 1.5);
  const date_time at = sys_days(2020y / February / 29) + 1h + 2min + 3s + 4ms;
  EXPECT_EQ(r["AT"].as<date_time>(), at);
  EXPECT_EQ(r["AT"].as<sys_days>(), sys_days(2020y / February / 29));
  EXPECT_EQ(r["BORN"].as<sys_days>(), sys_days(2001y / February / 3));
  EXPECT_EQ(r["BORN"].as<date_time>(), date_time(sys_days(2001y / February / 3)));
  EXPECT_EQ(r["PIC"].as<std::vector<std::byte>>(), bytes(std::string_view("\0\x1A\xFF", 3)));
  EXPECT_EQ(r["QTY"].as<std::vector<std::byte>>(), bytes("\xF9\xFF\xFF\xFF"));
  EXPECT_EQ(r["NAME"].as<std::optional<std::string>>(), "abc");
  EXPECT_EQ(r["AT"].as<std::optional<date_time>>(), at);

  Record n = t.read(2);
  // A currency with places is a double, and no integer.
  EXPECT_EQ(n["PRICE"].as<double>(), -12.34);
  expectCode(TFE_CPP_VALUE, [&] { (void)n["PRICE"].as<std::int64_t>(); });
  EXPECT_EQ(n["NAME"].as<std::optional<std::string>>(), std::nullopt);
  EXPECT_EQ(n["AT"].as<std::optional<date_time>>(), std::nullopt);
  EXPECT_EQ(n["BORN"].as<std::optional<sys_days>>(), std::nullopt);
  EXPECT_EQ(n["PIC"].as<std::optional<std::vector<std::byte>>>(), std::nullopt);
  EXPECT_EQ(n["QTY"].as<std::optional<std::int64_t>>(), 0);
  expectCode(TFE_CPP_VALUE, [&] { (void)n["AT"].as<date_time>(); });
  expectCode(TFE_CPP_TYPE, [&] { (void)n["RATE"].as<date_time>(); });
  expectCode(TFE_CPP_TYPE, [&] { (void)n["AT"].as<double>(); });
  t.close();
}

// Binary contents stored in a memo field read back byte for byte; another
// field refuses them.
TEST_F(VersionTypesTest, BinaryContentsInAMemoField) {
  Table t = Table::create("m.dbf", {{"NAME", 'C', 4}, {"NOTES", 'M', 10}});
  Record r = t.blank();
  const std::vector<std::byte> data = bytes(std::string_view("\0\x01\xFEz", 4));
  r["NOTES"] = std::span<const std::byte>(data);
  expectCode(TFE_CPP_TYPE, [&] { r["NAME"] = std::span<const std::byte>(data); });
  std::int32_t n = t.append(r);
  EXPECT_EQ(t.read(n)["NOTES"].as<std::vector<std::byte>>(), data);
  t.close();
}

// Every type of a Visual FoxPro table set from its C++ value, written,
// and read back as the same value; null stored and read as std::nullopt.
TEST_F(VersionTypesTest, EveryTypeRoundTripsInAVisualFoxProTable) {
  Table t = Table::create("r.dbf",
                          {{"NAME", 'C', 6, 0, TF_FIELD_NULLABLE},
                           {"QTY", 'I', 4},
                           {"PRICE", 'Y', 8},
                           {"AT", 'T', 8, 0, TF_FIELD_NULLABLE},
                           {"RATE", 'B', 8, 2},
                           {"BORN", 'D', 8},
                           {"NOTES", 'M', 4},
                           {"PIC", 'G', 4}},
                          filelib::table_version::vfp);
  const date_time at = sys_days(1999y / December / 31) + 23h + 59min + 59s + 999ms;
  const std::vector<std::byte> pic = bytes(std::string_view("\0\x1A\xFF\x01", 4));
  Record r = t.blank();
  r["NAME"] = "abc";
  r["QTY"] = std::int64_t{-2147483647};
  r["PRICE"] = std::int64_t{922337203685477};
  r["AT"] = at;
  r["RATE"] = -0.25;
  r["BORN"] = 2024y / February / 29;
  r["NOTES"] = "a memo";
  r["PIC"] = std::span<const std::byte>(pic);
  std::int32_t first = t.append(r);
  r["NAME"] = std::nullopt;
  r["AT"] = std::nullopt;
  expectCode(TFE_DPUTNULL_NULLABLE, [&] { r["QTY"] = std::nullopt; });
  std::int32_t second = t.append(r);
  t.close();

  Table back = Table::open("r.dbf", filelib::open_mode::read_only);
  Record a = back.read(first);
  EXPECT_EQ(a["NAME"].as<std::string>(), "abc");
  EXPECT_EQ(a["QTY"].as<std::int64_t>(), -2147483647);
  EXPECT_EQ(a["PRICE"].as<std::int64_t>(), 922337203685477);
  EXPECT_EQ(a["AT"].as<date_time>(), at);
  EXPECT_EQ(a["RATE"].as<double>(), -0.25);
  EXPECT_EQ(a["BORN"].as<sys_days>(), sys_days(2024y / February / 29));
  EXPECT_EQ(a["NOTES"].as<std::string>(), "a memo");
  EXPECT_EQ(a["PIC"].as<std::vector<std::byte>>(), pic);
  Record b = back.read(second);
  EXPECT_EQ(b["NAME"].as<std::optional<std::string>>(), std::nullopt);
  EXPECT_EQ(b["AT"].as<std::optional<date_time>>(), std::nullopt);
  EXPECT_EQ(b["QTY"].as<std::optional<std::int64_t>>(), -2147483647);
  Record c = back.blank();
  expectCode(TFE_CPP_TYPE, [&] { c["QTY"] = at; });
  back.close();
}

}  // namespace
}  // namespace cpp_test
