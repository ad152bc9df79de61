// notes.cpp - deleting, packing, memo texts and fields by name: a table of
// boards with a fee and a note each, built field by field, one board
// deleted and packed away, the others listed with their notes.
#include <filelib/filelib.h>

#include <cstdio>
#include <cstring>

static int fail(const char *what) {
  std::fprintf(stderr, "%s: error %d: %s\n", what, TfErr, TFERRTEXT(TfErr));
  return 1;
}

int main() {
  TvarT fields[] = {{"NAME", 'C', 20, 0}, {"FEE", 'N', 6, 2}, {"NOTES", 'M', 10, 0}};
  const char *boards[][3] = {{"Night Owl", "5", "Open all night."},
                             {"Acme", "0", "Files only."},
                             {"Kilroy", "12.5", "Was here."}};
  if (TFDCREATE((StrP) "notes", 3, fields) < 0) return fail("create notes.DBF");
  HdlDbf t = TFDOPEN((StrP) "notes");
  if (t < 0) return fail("open");
  TfForceBufs = 0;  // records move as images, set and read field by field
  for (auto &b : boards) {
    RNum n = TFDNEWREC(t);
    if (n < 0 || TFDBLANK(t) < 0 || TFDPUTFLD(t, "name", b[0]) < 0 ||
        TFDPUTFLD(t, "fee", b[1]) < 0 ||
        TFDPUTMEMO(t, "notes", b[2], (LngT)std::strlen(b[2])) < 0 || TFDWRITE(t, n, NULL) < 0)
      return fail("add");
  }
  if (TFDDELETE(t, 2) < 0 || TFDPACK(t) < 0) return fail("delete and pack");  // Acme goes
  char name[21], fee[8], note[64];
  for (RNum n = 1; n <= TFDSIZE(t); ++n) {
    LngT len;  // a memo's whole length, however much of it fits the buffer
    if (TFDREAD(t, n, NULL) < 0 || TFDGETFLD(t, "NAME", name, sizeof name) < 0 ||
        TFDGETFLD(t, "FEE", fee, sizeof fee) < 0 ||
        (len = TFDGETMEMO(t, "NOTES", note, sizeof note)) < 0)
      return fail("read");
    std::printf("%ld %s %s: %.*s\n", (long)n, name, fee, (int)(len < 64 ? len : 64), note);
  }
  if (TFDCLOSE(t) < 0) return fail("close");
  return 0;
}
