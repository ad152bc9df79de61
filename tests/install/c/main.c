/* main.c - the installed header and library used from C: a one-field table
 * with an index, one record, its key found again. */
#include <filelib/filelib.h>
#include <stdio.h>

int main(void) {
  TvarT fields[] = {{"NAME", 'C', 20, 0}};
  char name[21] = "Acme";
  char key[TF_KEY_MAX + 1] = "Acme                ";
  if (TFDCREATE("c", 1, fields) < 0 || TFICREATE("c", 20, 'C', 0, "NAME") < 0) return 1;
  HdlDbf table = TFDOPEN("c");
  HdlNdx index = TFIOPEN("c");
  RNum n = TFDNEWREC(table);
  if (n < 0 || TFDWRITE(table, n, name) < 0 || TFIPUTKEY(index, key, n) < 0) return 1;
  if (TFIGETFST(index, key) != n) return 1;
  printf("C: record %d, %s\n", (int)n, TFERRTEXT(TfErr));
  return TFICLOSE(index) < 0 || TFDCLOSE(table) < 0;
}
