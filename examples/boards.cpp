// boards.cpp - filelib in twenty lines: a table of boards, an index over
// their names, and a walk through the table in key order.
#include <filelib/filelib.h>

#include <cstdio>

struct Board {
  char name[21];
  char city[21];
};  // per field: its text and a NUL

static int fail(const char *what) {
  std::fprintf(stderr, "%s: error %d: %s\n", what, TfErr, TFERRTEXT(TfErr));
  return 1;
}

int main() {
  TvarT fields[] = {{"NAME", 'C', 20, 0}, {"CITY", 'C', 20, 0}};
  Board boards[] = {{"Night Owl", "Tulsa"}, {"Acme", "Reno"}, {"Kilroy", "Boise"}};
  char name[] = "boards", expr[] = "NAME";  // writable: some calls change a name in place
  if (TFDCREATE(name, 2, fields) < 0) return fail("create boards.DBF");
  if (TFICREATE(name, 20, 'C', 0, expr) < 0) return fail("create boards.NDX");
  HdlDbf table = TFDOPEN(name);
  HdlNdx index = TFIOPEN(name);
  if (table < 0 || index < 0) return fail("open");
  char key[TF_KEY_MAX + 1];
  for (Board &b : boards) {
    RNum n = TFDNEWREC(table);
    std::snprintf(key, sizeof key, "%-20s", b.name);  // keys are raw bytes: pad to 20
    if (n < 0 || TFDWRITE(table, n, &b) < 0 || TFIPUTKEY(index, key, n) < 0) return fail("add");
  }
  Board b;
  for (RNum n = TFIGETFST(index, key); n != 0; n = TFIGETNXT(index, key)) {
    int deleted = n < 0 ? -1 : TFDREAD(table, n, &b);  // 0 live, 1 deleted, -1 failure
    if (deleted < 0) return fail("walk");
    if (deleted == 1) continue;
    std::printf("%ld %.20s %.20s\n", (long)n, b.name, b.city);
  }
  if (TFICLOSE(index) < 0 || TFDCLOSE(table) < 0) return fail("close");
  return 0;
}
