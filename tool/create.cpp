// create.cpp - `dbftool create`: a new table of a version family (--version
// db3, db4, fp, vfp) from a schema given as NAME,TYPE,WIDTH[,DECIMALS][,FLAGS]
// per field, through TFDCREATEVER (which makes the memo file too when a
// field is memo-held), recording the code page --encoding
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

// Turns the field descriptions of the command line into library field records and creates the
// table from them. runCreate has parseField split and check each description, with number()
// reading the width and decimals, then checks the list as a whole for its length and repeated
// names. Only after that does it look for an existing file and call TFDCREATE, so a bad argument
// never leaves a file behind. Argument errors leave with kExitUsage, an existing file or a failed
// creation with kExitFailed.
int number(const std::string &text, const std::string &given, const char *what, int lo, int hi) {
  char *end = nullptr;
  long v = std::strtol(text.c_str(), &end, 10);
  // The test for empty text is needed because strtol would return 0 with end on the closing NUL,
  // which passes as decimals. Trailing characters, as in "10x", leave *end non-zero, and a value
  // too big for long is clamped to a limit that lies outside lo to hi.
  if (text.empty() || *end != '\0' || v < lo || v > hi)
    fail(format("--field %s: the %s must be a number from %d to %d", given.c_str(), what, lo, hi),
         kExitUsage);
  return static_cast<int>(v);
}

std::string spaced(const char *letters) {
  std::string s;
  for (const char *p = letters; *p != '\0'; ++p) s += std::string(s.empty() ? "" : " ") + *p;
  return s;
}

// A flag word after the numbers: null, binary, autoinc.
FlgT flagWord(const std::string &word, const std::string &given) {
  std::string w;
  for (char c : word) w += static_cast<char>(tf::asciiLower(c));
  if (w == "null") return TF_FIELD_NULLABLE;
  if (w == "binary") return TF_FIELD_BINARY;
  if (w == "autoinc") return TF_FIELD_AUTOINC;
  fail("--field " + given + ": " + word + " is no width, decimals or flag (null, binary, autoinc)",
       kExitUsage);
}

struct ParsedField {
  TvarT f{};
  FlgT flags = 0;
};

ParsedField parseField(const std::string &given, IntT code, const TfFamilyT &family) {
  const bool visual = code == TF_TABLE_VFP;
  std::vector<std::string> p = splitList(given);
  std::vector<std::string> numbers;
  ParsedField out;
  for (std::size_t i = 2; i < p.size(); ++i) {
    bool word = !p[i].empty() && !(p[i][0] >= '0' && p[i][0] <= '9');
    if (word)
      out.flags = static_cast<FlgT>(out.flags | flagWord(p[i], given));
    else if (out.flags == 0)
      numbers.push_back(p[i]);
    else
      fail("--field " + given + ": the flags come after the width and decimals", kExitUsage);
  }
  const std::string types = spaced(family.letters);
  if (p.size() < 2 || numbers.size() > 2)
    fail("--field " + given +
             ": write NAME,TYPE,WIDTH[,DECIMALS][,FLAGS] (WIDTH may be left out for the types "
             "of fixed width)",
         kExitUsage);
  TvarT &f = out.f;
  const std::string &name = p[0];
  if (name.empty() || name.size() > 10)
    fail("--field " + given + ": a field name has 1 to 10 characters", kExitUsage);
  for (char c : name) {
    bool ok = tf::isAsciiLetter(c) || (c >= '0' && c <= '9') || c == '_';
    if (!ok)
      fail("--field " + given + ": a field name holds letters, digits and _ only", kExitUsage);
  }
  for (std::size_t i = 0; i < name.size(); ++i) f.fnam[i] = tf::asciiUpper(name[i]);
  char t = p[1].size() == 1 ? tf::asciiUpper(p[1][0]) : '\0';
  if (t == '\0' || std::strchr(family.letters, t) == nullptr)
    fail("--field " + given + ": the type is one letter of " + types + " in a " + family.name +
             " table",
         kExitUsage);
  f.ftyp = static_cast<unsigned char>(t);
  if (out.flags != 0 && !visual)
    fail("--field " + given + ": only vfp tables have field flags", kExitUsage);
  int width = TFDTYPEWIDTH(code, t), decimals = 0;
  const bool hasDecimals = t == 'N' || t == 'F' || t == 'B';
  if (width != 0) {
    if (!numbers.empty() && number(numbers[0], given, "width", 1, 255) != width)
      fail(format("--field %s: a %c field is %d wide", given.c_str(), t, width), kExitUsage);
    if (numbers.size() == 2 && t != 'B')
      fail("--field " + given + ": only N, F and B fields have decimals", kExitUsage);
  } else if (numbers.empty()) {
    fail("--field " + given + ": a " + std::string(1, t) + " field needs its width", kExitUsage);
  } else {
    width = number(numbers[0], given, "width", 1, t == 'N' || t == 'F' ? 255 : 254);
  }
  if (numbers.size() == 2) {
    if (!hasDecimals)
      fail("--field " + given + ": only N, F and B fields have decimals", kExitUsage);
    decimals = number(numbers[1], given, "decimals", 0, t == 'B' ? 18 : 253);
    if (t != 'B' && decimals > 0 && decimals > width - 2)
      fail("--field " + given +
               ": the width must leave room for the digits, the point and the decimals",
           kExitUsage);
  }
  if ((t == 'N' || t == 'F') && (width > family.numberMax || decimals > family.decimalsMax))
    std::fprintf(stderr,
                 "dbftool: note: --field %s: wider than the %d digits and %d decimals that the "
                 "original %s program allowed; other readers take it\n",
                 given.c_str(), family.numberMax, family.decimalsMax, family.name);
  f.flen = static_cast<unsigned char>(width);
  f.fdec = static_cast<unsigned char>(decimals);
  return out;
}

// The family --version names.
IntT familyNamed(const std::string &name, TfFamilyT *family) {
  for (IntT code : {TF_TABLE_DB3, TF_TABLE_DB4, TF_TABLE_FOXPRO, TF_TABLE_VFP})
    if (TFDFAMILY(code, family) == 0 && name == family->name) return code;
  fail("--version " + name + ": one of db3, db4, fp, vfp", kExitUsage);
}

}  // namespace

int runCreate(const CreateOptions &o) {
  if (kindOf(o.table) != Kind::Table)
    fail(o.table + ": the table's name must end in .dbf", kExitUsage);
  TfFamilyT family{};
  const IntT code = familyNamed(o.version, &family);
  const bool visual = code == TF_TABLE_VFP;
  std::vector<TvarT> fields;
  std::vector<TfFieldOptT> options;
  for (const std::string &given : o.fields) {
    ParsedField p = parseField(given, code, family);
    fields.push_back(p.f);
    TfFieldOptT opt{};
    opt.flags = p.flags;
    opt.next = 1;
    opt.step = 1;
    options.push_back(opt);
  }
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
  IntT rc = TFDCREATEVER(n.data(), code, static_cast<IntT>(fields.size()), fields.data(),
                         options.data(), 0);
  TfCodePage = 0;
  if (rc < 0) {
    if (TfErr == TFE_DCREATE_EXISTS)
      fail(o.table + ": its memo file (." +
           std::string(visual || code == TF_TABLE_FOXPRO ? "fpt" : "dbt") +
           " beside it, under any case) exists already; dbftool create never overwrites a file");
    if (TfErr == TFE_DCREATE_FLAGS)
      fail(o.table + ": a field has a flag its type does not take (null: any type; binary: C, M, "
                     "V, Q, I, Y; autoinc: I)",
           kExitUsage);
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
