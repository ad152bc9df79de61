// commands.h - the options of every dbftool command, as main.cpp fills them
// from the command line, and the routine that runs each.  A command returns
// its exit status or throws a Failure (common.h).
#ifndef TOOL_COMMANDS_H
#define TOOL_COMMANDS_H

#include <string>
#include <vector>

namespace dbftool {

struct InfoOptions {
  std::vector<std::string> files;
  bool json = false;
};
int runInfo(const InfoOptions &o);

struct DumpOptions {
  std::string table;
  bool csv = false;
  bool json = false;
  std::string fields;  // "A,B,C", empty for all
  bool deleted = false;
  bool onlyDeleted = false;
  std::string encoding;  // empty: the table's own
  std::string index;
  std::string from;
  bool hasFrom = false;
  bool noMemo = false;  // read without the memo file: memo fields empty
};
int runDump(const DumpOptions &o);

struct CheckOptions {
  std::vector<std::string> files;
  std::string table;  // --table: the table the indexes belong to
};
int runCheck(const CheckOptions &o);

// What an index is, given on the command line when its header is unreadable.
struct IndexShape {
  std::string format;  // "ndx" or "ntx", empty: from the header
  int keylen = 0;
  std::string type;  // "C" or "N"
  bool unique = false;
  bool hasUnique = false;
  std::string expr;
  bool given() const {
    return !format.empty() || keylen != 0 || !type.empty() || hasUnique || !expr.empty();
  }
};

struct ReindexOptions {
  std::string index;
  std::string table;
  IndexShape shape;
  // NTX: "classic" or "own" (this library's arrangement); empty keeps the
  // arrangement the old file has (classic for a new or unreadable one).
  std::string arrangement;
};
int runReindex(const ReindexOptions &o);

struct PackOptions {
  std::string table;
  std::vector<std::string> indexes;
};
int runPack(const PackOptions &o);

struct TrimOptions {
  std::string table;
};
int runTrim(const TrimOptions &o);

struct SalvageOptions {
  std::string table;
  std::string newTable;
};
int runSalvage(const SalvageOptions &o);

struct ImportOptions {
  std::string table;
  std::string csv;
  std::vector<std::string> indexes;
  std::string encoding;  // empty: the table's own
};
int runImport(const ImportOptions &o);

struct CreateOptions {
  std::string table;
  std::vector<std::string> fields;  // "NAME,TYPE,WIDTH[,DECIMALS]"
  std::string encoding = "CP437";   // the code page recorded
  std::string version = "db3";      // the family: db3, db4, fp, vfp
};
int runCreate(const CreateOptions &o);

}  // namespace dbftool

#endif  // TOOL_COMMANDS_H
