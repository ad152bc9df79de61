// create.cpp - `dbftool create`: a new table from a schema given as
// NAME,TYPE,WIDTH[,DECIMALS] per field, through TFDCREATE (which makes the
// memo file too when there are M fields), recording the code page --encoding
// names (CP437 unless told: a table that records none leaves every reader
// guessing).  An existing file is never overwritten: the tool refuses a
// name that exists in any case.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "filelib/filelib.hpp"
#include "tool/commands.h"
#include "tool/common.h"

namespace dbftool {
namespace {

int number(const std::string &text, const std::string &given, const char *what, int lo, int hi) {
  char *end = nullptr;
  long v = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || v < lo || v > hi)
    fail(format("--field %s: the %s must be a number from %d to %d", given.c_str(), what, lo, hi),
         kExitUsage);
  return static_cast<int>(v);
}

TvarT parseField(const std::string &given) {
  std::vector<std::string> p = splitList(given);
  if (p.size() < 2 || p.size() > 4)
    fail("--field " + given +
             ": write NAME,TYPE,WIDTH[,DECIMALS] (WIDTH may be left out for D, L and M)",
         kExitUsage);
  TvarT f{};
  const std::string &name = p[0];
  if (name.empty() || name.size() > 10)
    fail("--field " + given + ": a field name has 1 to 10 characters", kExitUsage);
  for (char c : name) {
    bool ok = tf::isAsciiLetter(c) || (c >= '0' && c <= '9') || c == '_';
    if (!ok)
      fail("--field " + given + ": a field name holds letters, digits and _ only", kExitUsage);
  }
  for (std::size_t i = 0; i < name.size(); ++i) f.fnam[i] = tf::asciiUpper(name[i]);
  if (p[1].size() != 1)
    fail("--field " + given + ": the type is one letter: C, N, F, D, L or M", kExitUsage);
  char t = tf::asciiUpper(p[1][0]);
  if (std::strchr("CNFDLM", t) == nullptr)
    fail("--field " + given + ": the type is one letter: C, N, F, D, L or M", kExitUsage);
  f.ftyp = static_cast<unsigned char>(t);
  int width = 0, decimals = 0;
  if (t == 'D' || t == 'L' || t == 'M') {
    width = t == 'D' ? 8 : t == 'L' ? 1 : 10;  // what the library writes for these types
    if (p.size() >= 3 && number(p[2], given, "width", 1, 255) != width)
      fail(format("--field %s: a %c field is %d wide", given.c_str(), t, width), kExitUsage);
    if (p.size() == 4) fail("--field " + given + ": only N and F fields have decimals", kExitUsage);
  } else {
    if (p.size() < 3)
      fail("--field " + given + ": a " + std::string(1, t) + " field needs its width", kExitUsage);
    width = number(p[2], given, "width", 1, t == 'C' ? 254 : 20);
    if (p.size() == 4) {
      if (t == 'C') fail("--field " + given + ": only N and F fields have decimals", kExitUsage);
      decimals = number(p[3], given, "decimals", 0, 15);
      if (decimals > 0 && decimals > width - 2)
        fail("--field " + given +
                 ": the width must leave room for the digits, the point and the decimals",
             kExitUsage);
    }
  }
  f.flen = static_cast<unsigned char>(width);
  f.fdec = static_cast<unsigned char>(decimals);
  return f;
}

}  // namespace

int runCreate(const CreateOptions &o) {
  if (kindOf(o.table) != Kind::Table)
    fail(o.table + ": the table's name must end in .dbf", kExitUsage);
  std::vector<TvarT> fields;
  for (const std::string &given : o.fields) fields.push_back(parseField(given));
  if (fields.size() > 128) fail("a table has at most 128 fields", kExitUsage);
  for (std::size_t i = 0; i < fields.size(); ++i)
    for (std::size_t j = 0; j < i; ++j)
      if (std::strcmp(fields[i].fnam, fields[j].fnam) == 0)
        fail(std::string("the field name ") + fields[i].fnam + " is given twice", kExitUsage);
  int codepage = filelib::CodePage::number_of(o.encoding);
  if (codepage == 0)
    fail("--encoding " + o.encoding +
             ": not a code page known here (CP437, CP850, CP1252, CP1251, CP932, UTF-8, ...)",
         kExitUsage);
  settings(true);
  DirectoryLock lock(o.table);
  std::vector<char> n(o.table.begin(), o.table.end());
  n.push_back('\0');
  if (TFLFINDNAME(n.data()) != nullptr)
    fail(o.table + ": a file of that name exists already (" + TFLFINDNAME(n.data()) +
         "); dbftool create never overwrites a file");
  TfCodePage = codepage;
  IntT rc = TFDCREATENEW(n.data(), static_cast<IntT>(fields.size()), fields.data());
  TfCodePage = 0;
  if (rc < 0) {
    if (TfErr == TFE_DCREATE_EXISTS)
      fail(o.table + ": its memo file (.dbt beside it, under any case) exists already; "
                     "dbftool create never overwrites a file");
    if (TfErr == TFE_DCREATE_CODEPAGE)
      fail("--encoding " + o.encoding + ": the C library has no conversion of that code page",
           kExitUsage);
    if (TfErr == TFE_DCREATE_CPG)
      fail(o.table + ": its .cpg file cannot be made, or one beside it names another code page (" +
           libError() + ")");
    fail(o.table + ": creating the table failed (" + libError() +
         "); check the directory's permissions and free space");
  }
  TfCodePageT cp;
  if (TFDCPINSPECT(n.data(), &cp) > 0 && cp.source == TF_CP_CPG)
    std::fprintf(stderr,
                 "dbftool: %s: note: %s has no language-driver byte, so it is recorded in a .cpg "
                 "file beside the table; programs that read only the header's byte will not read "
                 "text beyond ASCII in it\n",
                 o.table.c_str(), o.encoding.c_str());
  return kExitOk;
}

}  // namespace dbftool
