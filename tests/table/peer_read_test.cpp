// One quick check by another reader of the format: a table with all five
// field types, written here, as python3-dbfread sees it.  The full suite of
// peer checks lives with the other interoperability tests.
#include <cstdio>

#include "tests/table/fixture.h"

namespace table_test {
namespace {

class PeerRead : public TableTest {};

#pragma pack(push, 1)
struct AllTypes {
  char name[9];
  DblT qty;
  LngT when;
  char ok;
  LngT memo;
};
#pragma pack(pop)

std::string run(const char *command) {
  std::string out;
  FILE *p = popen(command, "r");
  if (p == nullptr) return out;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
  pclose(p);
  return out;
}

TEST_F(PeerRead, AllFieldTypesReadByDbfread) {
  if (run("/usr/bin/python3 -c 'import dbfread; print(1)' 2>/dev/null") != "1\n")
    GTEST_SKIP() << "python3-dbfread is not installed";
  TvarT fields[] = {{"NAME", 'C', 8, 0},
                    {"QTY", 'N', 8, 2},
                    {"WHEN", 'D', 8, 0},
                    {"OK", 'L', 1, 0},
                    {"NOTES", 'M', 10, 0}};
  ASSERT_EQ(TFDCREATE(S("all"), 5, fields), 0);
  HdlDbf h = TFDOPEN(S("all"));
  AllTypes a = {"Alpha", 3.14159, 2451545, 'T', 0};
  AllTypes b = {"B", -12.5, 0, 'F', 0};
  ASSERT_EQ(TFDWRITE(h, TFDNEWREC(h), &a), 0);
  ASSERT_EQ(TFDWRITE(h, TFDNEWREC(h), &b), 0);
  ASSERT_EQ(TFDCLOSE(h), 0);

  std::string out = run("/usr/bin/python3 -c \"import dbfread\n"
                        "t = dbfread.DBF('all.DBF')\n"
                        "print([(f.name, f.type, f.length, f.decimal_count) for f in t.fields])\n"
                        "for r in t: print(list(r.values()))\"");
  EXPECT_EQ(out,
            "[('NAME', 'C', 8, 0), ('QTY', 'N', 8, 2), ('WHEN', 'D', 8, 0), ('OK', 'L', 1, 0), "
            "('NOTES', 'M', 10, 0)]\n"
            "['Alpha', 3.14, datetime.date(2000, 1, 1), True, None]\n"
            "['B', -12.5, None, False, None]\n");
}

}  // namespace
}  // namespace table_test
