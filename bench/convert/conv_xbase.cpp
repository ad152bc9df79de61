// conv_xbase.cpp - the benchmark's conversion done with xbase64 3.1.2 (its
// i386 build, since the amd64 one misreads 32-bit fields): what a sysop
// could run instead of renovo.  Run in the directory of the old pair; reads
// one character from standard input first (C or c continues).
//
// It opens dialbook.dbf with dialbook.ndx, creates temp.dbf with the new
// schema (the old fields with EXPFLAG C 1 after the first) and temp.ndx
// over UPPER(BBSNAME), unique, kept open so that each appended record adds
// its key; walks the old index in key order, copies each listing field by
// field with EXPFLAG "Y" and the board name in capitals, closes everything
// and renames the new pair over the old one.
#include <xbase64/xbase64.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

int fail(const char *what, int rc) {
  std::fprintf(stderr, "conv_xbase: %s failed (xbase64 code %d)\n", what, rc);
  return 1;
}

}  // namespace

int main() {
  int c = std::getchar();
  if (c != 'C' && c != 'c') return 0;
  xbXBase x;
  xbDbf oldDbf(&x);
  xbNdx oldNdx(&oldDbf);
  int rc = oldDbf.OpenDatabase("dialbook.dbf");
  if (rc != XB_NO_ERROR) return fail("opening dialbook.dbf", rc);
  rc = oldNdx.OpenIndex("dialbook.ndx");
  if (rc != XB_NO_ERROR) return fail("opening dialbook.ndx", rc);

  int oldCount = oldDbf.FieldCount();
  std::vector<xbSchema> schema;
  for (int i = 0; i < oldCount; ++i) {
    xbSchema s{};
    std::strncpy(s.FieldName, oldDbf.GetFieldName(static_cast<xbShort>(i)), 10);
    s.Type = oldDbf.GetFieldType(static_cast<xbShort>(i));
    s.FieldLen = static_cast<unsigned char>(oldDbf.GetFieldLen(static_cast<xbShort>(i)));
    s.NoOfDecs = static_cast<unsigned char>(oldDbf.GetFieldDecimal(static_cast<xbShort>(i)));
    schema.push_back(s);
    if (i == 0) {
      xbSchema flag{};
      std::strcpy(flag.FieldName, "EXPFLAG");
      flag.Type = 'C';
      flag.FieldLen = 1;
      schema.push_back(flag);
    }
  }
  schema.push_back(xbSchema{});

  xbDbf newDbf(&x);
  xbNdx newNdx(&newDbf);
  rc = newDbf.CreateDatabase("temp.dbf", schema.data(), XB_OVERLAY);
  if (rc != XB_NO_ERROR) return fail("creating temp.dbf", rc);
  char expr[] = "UPPER(BBSNAME)";
  rc = newNdx.CreateIndex("temp.ndx", expr, XB_UNIQUE, XB_OVERLAY);
  if (rc != XB_NO_ERROR) return fail("creating temp.ndx", rc);

  std::vector<char> value(256);
  long copied = 0;
  for (rc = oldNdx.GetFirstKey(); rc == XB_NO_ERROR; rc = oldNdx.GetNextKey()) {
    newDbf.BlankRecord();
    for (int i = 0; i < oldCount; ++i) {
      oldDbf.GetField(static_cast<xbShort>(i), value.data());
      if (i == 1)
        for (char *p = value.data(); *p != '\0'; ++p)
          *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
      newDbf.PutField(static_cast<xbShort>(i == 0 ? 0 : i + 1), value.data());
    }
    newDbf.PutField(static_cast<xbShort>(1), "Y");
    int put = newDbf.AppendRecord();
    if (put != XB_NO_ERROR) return fail("appending a record", put);
    ++copied;
  }
  if (rc != XB_EOF) return fail("walking dialbook.ndx", rc);
  newNdx.CloseIndex();
  newDbf.CloseDatabase();
  oldNdx.CloseIndex();
  oldDbf.CloseDatabase();
  if (std::remove("dialbook.dbf") != 0 || std::remove("dialbook.ndx") != 0 ||
      std::rename("temp.dbf", "dialbook.dbf") != 0 || std::rename("temp.ndx", "dialbook.ndx") != 0)
    return fail("swapping in the new pair", -1);
  std::printf("conv_xbase: %ld listings converted\n", copied);
  return 0;
}
