// check.h - what the parts of `dbftool check` share: the findings, printed
// one a line as `file: where: what`, and what the table check learns about
// its records for the check of an index against the table.
#ifndef TOOL_CHECK_H
#define TOOL_CHECK_H

#include <set>
#include <string>
#include <vector>

#include "tool/common.h"

namespace dbftool {

class Findings {
 public:
  // Damage: printed on standard output, counted.
  void damage(const std::string &file, const std::string &where, const std::string &what);
  // Not damage, worth knowing (pages left unused, say): printed, not counted.
  void note(const std::string &file, const std::string &where, const std::string &what);
  long count() const { return count_; }

 private:
  long count_ = 0;
  std::set<std::string> printed_;
};

// Thrown when a file cannot be checked at all (missing, unreadable).
struct CannotCheck : Failure {
  explicit CannotCheck(const std::string &what) : Failure(what, kExitUsage) {}
};

struct TableFacts {
  bool opened = false;        // the library opens the table
  RNum records = 0;           // records the header counts and the file holds
  std::vector<bool> onChain;  // [n] record n is on the chain (one bit each)
};

// Checks a table (and the memo texts its records name); fills `facts`.
void checkTable(const std::string &name, Findings &out, TableFacts *facts);

// Checks the memo file `name` through the table beside it.
void checkMemo(const std::string &name, Findings &out);

// Checks an index; with `table` (checked first, `facts` from it), its
// entries against the table's records as well.
void checkIndex(const std::string &name, Findings &out, const std::string &table,
                const TableFacts *facts);

}  // namespace dbftool

#endif  // TOOL_CHECK_H
