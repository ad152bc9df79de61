// check.cpp - `dbftool check`: the findings, and which check runs for which
// file.  An index named with --table is checked after the table, against
// what the table check learned about the records.
#include "tool/check.h"

#include <cstdio>

#include "tool/commands.h"

namespace dbftool {

void Findings::damage(const std::string &file, const std::string &where, const std::string &what) {
  // A file checked twice (a table, then through its memo file) reports
  // each finding once.
  if (!printed_.insert(file + ": " + where + ": " + what).second) return;
  std::printf("%s: %s: %s\n", file.c_str(), where.c_str(), what.c_str());
  ++count_;
}

void Findings::note(const std::string &file, const std::string &where, const std::string &what) {
  std::printf("%s: %s: note: %s\n", file.c_str(), where.c_str(), what.c_str());
}

int runCheck(const CheckOptions &o) {
  Findings out;
  bool couldNot = false;
  TableFacts facts;
  bool haveFacts = false;
  auto guarded = [&](auto &&step) {
    try {
      step();
    } catch (const Failure &f) {
      std::fflush(stdout);
      std::fprintf(stderr, "dbftool: %s\n", f.what());
      couldNot = true;
    }
  };
  if (!o.table.empty()) {
    if (kindOf(o.table) != Kind::Table) fail(o.table + ": --table names no .dbf file", kExitUsage);
    guarded([&] {
      checkTable(o.table, out, &facts);
      haveFacts = true;
    });
  }
  for (const std::string &name : o.files) {
    if (name == o.table) continue;
    switch (kindOf(name)) {
      case Kind::Table:
        guarded([&] { checkTable(name, out, nullptr); });
        break;
      case Kind::Memo:
        guarded([&] { checkMemo(name, out); });
        break;
      case Kind::Ndx:
      case Kind::Ntx:
        guarded([&] {
          checkIndex(name, out, haveFacts ? o.table : std::string(), haveFacts ? &facts : nullptr);
        });
        break;
      case Kind::Unknown:
        std::fprintf(stderr,
                     "dbftool: %s: not a .dbf, .dbt, .fpt, .ndx or .ntx file; name the file with "
                     "its extension\n",
                     name.c_str());
        couldNot = true;
        break;
    }
  }
  std::fflush(stdout);
  if (out.count() > 0) return kExitFailed;
  return couldNot ? kExitUsage : kExitOk;
}

}  // namespace dbftool
