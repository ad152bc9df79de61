// main.cpp - dbftool's command line: one subcommand per job, parsed with
// CLI11, each with its options and --help.  Exit status 0 on success, 1
// when an operation failed or check found damage, 2 for usage errors (and
// for a check that could not check).
#include <CLI/CLI.hpp>

#include <cstdio>
#include <iostream>

#include "tool/commands.h"
#include "tool/common.h"

namespace {

using namespace dbftool;

constexpr const char *kVersion = "dbftool 1.8.0";

constexpr const char *kFooter =
    "Exit status: 0 success, 1 an operation failed or check found damage, 2 bad\n"
    "arguments or a check that could not check.  `dbftool COMMAND --help` tells more.";

// Binds the options to the caller's IndexShape, which must therefore outlive the parse. In
// rebuild, giving a shape makes --expr and one of the unique flags compulsory.
void addShape(CLI::App *cmd, IndexShape &s) {
  cmd->add_option("--format", s.format, "index format when the header is unreadable")
      ->check(CLI::IsMember({"ndx", "ntx"}, CLI::ignore_case));
  // rebuild takes a length of 0 as not given, which the range keeps from being typed. Only
  // character keys need this option; N and D keys use 8 bytes.
  cmd->add_option("--keylen", s.keylen, "key length in bytes (1 to 100)")
      ->check(CLI::Range(1, 100));
  // Lower case is accepted here because rebuild folds the letter to upper case; without the option
  // it assumes C.
  cmd->add_option("--type", s.type, "key type: C character, N numeric, D date (NDX only)")
      ->check(CLI::IsMember({"C", "N", "D"}, CLI::ignore_case));
  // One bool cannot tell --no-unique from no flag at all, so hasUnique records that either was
  // given. rebuild refuses a shape without it.
  cmd->add_flag("--unique{true},--no-unique{false}", s.unique, "whether every key is unique")
      ->each([&s](const std::string &) { s.hasUnique = true; });
  cmd->add_option("--expr", s.expr, "the key expression, e.g. \"UPPER(BBSNAME)\"");
}

}  // namespace

int main(int argc, char **argv) {
  CLI::App app{"dbftool - look into, check, repair and move data in and out of dBASE-style\n"
               "tables (.dbf), their memo files (.dbt) and NDX/NTX indexes.",
               "dbftool"};
  app.footer(kFooter);
  app.set_version_flag("--version", kVersion);
  app.require_subcommand(1);

  InfoOptions info;
  auto *cInfo = app.add_subcommand("info", "what a table, memo or index file says about itself");
  cInfo->add_option("FILE", info.files, "files to describe (.dbf, .dbt, .ndx, .ntx)")->required();
  cInfo->add_flag("--json", info.json, "one JSON object per file");

  DumpOptions dump;
  auto *cDump = app.add_subcommand("dump", "the records of a table as text, memo texts included");
  cDump->add_option("TABLE", dump.table, "the table (.dbf)")->required();
  auto *csv = cDump->add_flag("--csv", dump.csv, "CSV (RFC 4180) with a header line (the default)");
  cDump->add_flag("--json", dump.json, "one JSON object per record and line")->excludes(csv);
  cDump->add_option("--fields", dump.fields, "the fields to show, A,B,... (any case)");
  auto *del = cDump->add_flag("--deleted", dump.deleted, "deleted records too");
  cDump->add_flag("--only-deleted", dump.onlyDeleted, "deleted records only")->excludes(del);
  cDump->add_option("--encoding", dump.encoding,
                    "read the text in this code page (CP850, CP1252, UTF-8, ...), not the one the "
                    "table declares");
  auto *ix = cDump->add_option("--index", dump.index, "walk the records in this index's order");
  cDump->add_option("--from", dump.from, "with --index: start at the first key not before KEY")
      ->needs(ix)
      ->each([&dump](const std::string &) { dump.hasFrom = true; });
  cDump->add_flag("--no-memo", dump.noMemo,
                  "read the table without its memo file (when it is missing): memo fields empty");

  CheckOptions check;
  auto *cCheck = app.add_subcommand("check", "check tables, memo files and indexes for damage");
  cCheck->add_option("FILE", check.files, "files to check (.dbf, .dbt, .ndx, .ntx)")->required();
  cCheck->add_option("--table", check.table,
                     "the table the indexes belong to: check entries against records");
  cCheck->footer("Findings: one a line, `file: where: what`.  Exit status 0 clean, 1 damage\n"
                 "found, 2 could not check.");

  ReindexOptions reindex;
  auto *cReindex = app.add_subcommand("reindex", "rebuild an index from its table");
  cReindex->add_option("INDEX", reindex.index, "the index (.ndx or .ntx)")->required();
  cReindex->add_option("TABLE", reindex.table, "its table (.dbf)")->required();
  addShape(cReindex, reindex.shape);
  cReindex
      ->add_option("--arrangement", reindex.arrangement,
                   "NTX: classic (what other NTX programs read) or own (this library's earlier "
                   "arrangement); by default the old file's")
      ->check(CLI::IsMember({"classic", "own"}, CLI::ignore_case));

  TrimOptions trim;
  auto *cTrim = app.add_subcommand(
      "trim", "remove the bytes after the records a table's header counts (an interrupted append)");
  cTrim->add_option("TABLE", trim.table, "the table (.dbf)")->required();

  PackOptions pack;
  auto *cPack =
      app.add_subcommand("pack", "remove deleted records, then rebuild the indexes named");
  cPack->add_option("TABLE", pack.table, "the table (.dbf)")->required();
  cPack->add_option("INDEX", pack.indexes, "indexes over the table, rebuilt after the pack");

  SalvageOptions salvage;
  auto *cSalvage =
      app.add_subcommand("salvage", "copy every readable record of a damaged table into a new one");
  cSalvage->add_option("TABLE", salvage.table, "the damaged table (.dbf), only read")->required();
  cSalvage->add_option("NEWTABLE", salvage.newTable, "the new table (.dbf), must not exist")
      ->required();

  ImportOptions import;
  auto *cImport = app.add_subcommand("import", "append the rows of a CSV file to a table");
  cImport->add_option("TABLE", import.table, "the table (.dbf)")->required();
  cImport->add_option("FILE", import.csv, "CSV file with a header line naming fields")->required();
  cImport->add_option("--index", import.indexes, "indexes kept in step");
  cImport->add_option("--encoding", import.encoding,
                      "write the text in this code page, not the one the table declares");

  CreateOptions create;
  auto *cCreate = app.add_subcommand("create", "create a table from a schema on the command line");
  cCreate->add_option("TABLE", create.table, "the new table (.dbf)")->required();
  cCreate
      ->add_option("--field", create.fields,
                   "NAME,TYPE,WIDTH[,DECIMALS][,null][,binary][,autoinc]; types C N F D L M, "
                   "G P in fp, and I B Y T V Q W in vfp")
      ->required();
  cCreate
      ->add_option("--version", create.version,
                   "the table version: db3 (dBASE III), db4 (dBASE IV), fp (FoxPro 2), vfp "
                   "(Visual FoxPro)")
      ->capture_default_str();
  cCreate
      ->add_option("--encoding", create.encoding,
                   "the code page to record (CP437, CP850, CP1252, CP1251, UTF-8, ...)")
      ->capture_default_str();

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError &e) {
    int rc = app.exit(e);
    return rc == 0 ? kExitOk : kExitUsage;
  }

  guardSignals();
  try {
    if (*cInfo) return runInfo(info);
    if (*cDump) return runDump(dump);
    if (*cCheck) return runCheck(check);
    if (*cReindex) return runReindex(reindex);
    if (*cPack) return runPack(pack);
    if (*cTrim) return runTrim(trim);
    if (*cSalvage) return runSalvage(salvage);
    if (*cImport) return runImport(import);
    if (*cCreate) return runCreate(create);
  } catch (const Failure &f) {
    std::fflush(stdout);
    std::fprintf(stderr, "dbftool: %s\n", f.what());
    return f.status;
  } catch (const std::exception &e) {
    std::fflush(stdout);
    std::fprintf(stderr, "dbftool: %s\n", e.what());
    return kExitFailed;
  }
  return kExitUsage;
}
