// check.cpp - `dbftool check`: the findings, and which check runs for which
// file.  An index named with --table is checked after the table, against
// what the table check learned about the records.
#include "tool/check.h"

#include <cstdio>
#include <string>
#include <vector>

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

namespace {

// Reports a pack of `name` stopped among its renames; whether there is one.
bool interruptedPack(const std::string &name, Findings &out) {
  IntT left = 0;
  IntT found = TFDPACKFINISH(const_cast<ChrP>(name.c_str()), 0, &left);
  if (found < 0)
    fail(name + ": the record of an interrupted pack beside it cannot be used (" + libError() +
             "); move it away only once the table and its indexes are rebuilt by hand",
         kExitUsage);
  if (found == 0) return false;
  out.damage(name, "pack",
             format("a pack was stopped among its renames (a kill or a power loss): %ld of the "
                    "files it replaces still hold the old set, and the table and its indexes do "
                    "not belong together until it is finished. Every packed file is complete on "
                    "disk: `dbftool pack %s` finishes the renames (as does the next open by "
                    "this library)",
                    static_cast<long>(left), name.c_str()));
  return true;
}

}  // namespace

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
  // A pack stopped among its renames: the table and its indexes are of two
  // sets until it is finished, so nothing else is checked.
  std::vector<std::string> tables;
  if (!o.table.empty() && kindOf(o.table) == Kind::Table) tables.push_back(o.table);
  for (const std::string &name : o.files)
    if (kindOf(name) == Kind::Table) tables.push_back(name);
  bool packing = false;
  for (const std::string &name : tables)
    guarded([&] { packing = interruptedPack(name, out) || packing; });
  if (packing) return kExitFailed;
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
