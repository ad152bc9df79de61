// convert_test.cpp - the listing conversion written on the C++ layer alone:
// a short routine that uses nothing but filelib.hpp converts a listing
// database, and its files must equal, byte for byte, the files renovo makes
// of the same database.
#include <gtest/gtest.h>

#include <filesystem>

#include "filelib/filelib.hpp"
#include "tests/converter/harness.h"
#include "tests/support/scratch.h"

namespace {

namespace fs = std::filesystem;

// Converts dialbook.dbf and dialbook.ndx in the current directory to the
// new layout: the listings in the old index's order, EXPFLAG "Y" after
// USER, board names in capitals, an index over them that takes each name
// once.
void convertListings() {
  using namespace filelib;
  Table old = Table::open("dialbook.dbf");
  Index oldIndex = Index::open("dialbook.ndx");
  std::vector<Field> fields = old.fields();
  fields.insert(fields.begin() + 1, Field{"EXPFLAG", 'C', 1});
  Table fresh = Table::create("temp.DBF", fields);
  Index byName = Index::create("temp.NDX", fresh, "UPPER(BBSNAME)", true);
  fresh.attach(byName);
  for (const Entry &e : oldIndex) {
    Record from = old.read(e.recno);
    Record to = fresh.blank();
    for (const Field &f : old.fields()) to[f.name] = from[f.name];
    to["EXPFLAG"] = "Y";
    std::string name = from["BBSNAME"].as<std::string>();
    for (char &c : name) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    to["BBSNAME"] = name;
    fresh.append(to);
  }
  byName.close();
  fresh.close();
  oldIndex.close();
  old.close();
  fs::rename("temp.DBF", "dialbook.dbf");
  fs::rename("temp.NDX", "dialbook.ndx");
}

TEST(CppConvertTest, RoutineOnTheCppLayerMakesRenovosFiles) {
  testing_support::ScratchDir dir;
  std::vector<OLD_BBS> listings;
  for (int i = 0; i < 400; ++i) {
    // Mixed case, record order unlike key order, some dates empty.
    std::string name = (i % 3 == 0   ? "night owl "
                        : i % 3 == 1 ? "Acme BBS "
                                     : "KILROY ") +
                       std::to_string((i * 7919) % 1000);
    listings.push_back(
        renovo_test::listing(name, "User " + std::to_string(i), i % 4 == 0 ? 0 : 2449000 + i));
  }
  renovo_test::makeOldDatabase(listings);
  fs::create_directory("cpp");
  for (const char *f : {"dialbook.dbf", "dialbook.ndx"}) fs::copy_file(f, fs::path("cpp") / f);

  renovo_test::Launch launch;
  launch.program = renovo_test::renovoPath();
  launch.input = "C\n";
  launch.env = {{"DRMD", "OFF"}};
  renovo_test::Outcome out = renovo_test::run(launch);
  ASSERT_EQ(out.exitCode, 0) << out.out << out.err;

  fs::current_path("cpp");
  convertListings();
  fs::current_path("..");
  for (const char *f : {"dialbook.dbf", "dialbook.ndx"}) {
    SCOPED_TRACE(f);
    std::vector<unsigned char> renovo = testing_support::readFile(f);
    std::vector<unsigned char> ours = testing_support::readFile((fs::path("cpp") / f).string());
    ASSERT_FALSE(renovo.empty());
    EXPECT_EQ(ours, renovo);
  }
}

}  // namespace
