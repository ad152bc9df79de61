// lookup.cpp - finding, removing and rebuilding: an index over the boards'
// names built from the table in one go, a board found by the start of its
// name, another taken out of the table and the index, and the rest walked
// backwards.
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

static int trimmed(const char *text, int n) {  // fields and keys come blank-padded
  while (n > 0 && text[n - 1] == ' ') --n;
  return n;
}

int main() {
  TvarT fields[] = {{"NAME", 'C', 20, 0}, {"CITY", 'C', 20, 0}};
  Board boards[] = {
      {"Night Owl", "Tulsa"}, {"acme", "Reno"}, {"Kilroy", "Boise"}, {"Zephyr", "Tampa"}};
  char name[] = "lookup", expr[] = "UPPER(NAME)";  // writable: some calls change a name in place
  if (TFDCREATE(name, 2, fields) < 0 || TFICREATE(name, 20, 'C', 0, expr) < 0)
    return fail("create");
  HdlDbf table = TFDOPEN(name);
  if (table < 0) return fail("open lookup.DBF");
  for (Board &b : boards) {
    RNum n = TFDNEWREC(table);
    if (n < 0 || TFDWRITE(table, n, &b) < 0) return fail("add");
  }
  if (TFIREINDEX(name, table) < 0) return fail("rebuild");  // every key from UPPER(NAME)
  HdlNdx index = TFIOPEN(name);
  if (index < 0) return fail("open lookup.NDX");
  char key[TF_KEY_MAX + 1], kil[] = "KIL", acme[] = "ACME";
  RNum n = TFISEEK(index, kil, 3, key);  // the first key not before "KIL": one descent
  if (n <= 0) return fail("seek KIL");
  std::printf("KIL finds %ld %.*s\n", (long)n, trimmed(key, 20), key);
  n = TFISEEK(index, acme, 4, key);
  if (n <= 0 || TFDDELETE(table, n) < 0 || TFIDELKEY(index, key, n) < 0) return fail("remove ACME");
  Board b;
  for (n = TFIGETLST(index, key); n != 0; n = TFIGETPRV(index, key)) {
    if (n < 0 || TFDREAD(table, n, &b) < 0) return fail("walk");
    std::printf("%ld %.*s, %.*s\n", (long)n, trimmed(b.name, 20), b.name, trimmed(b.city, 20),
                b.city);
  }
  if (TFICLOSE(index) < 0 || TFDCLOSE(table) < 0) return fail("close");
  return 0;
}
