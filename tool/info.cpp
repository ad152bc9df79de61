// info.cpp - `dbftool info`: what a table, a memo file or an index says
// about itself, one labelled line per fact, or one JSON object per file.
// Header facts of a table come from TFDINSPECT, so that they are shown as
// stored even where opening the table corrects or refuses them; its code
// page from TFDCPINFO.
#include <nlohmann/json.hpp>

#include <cstdio>
#include <memory>
#include <optional>
#include <iostream>

#include "tool/commands.h"
#include "tool/common.h"
#include "tool/pages.h"
#include "tool/text.h"

namespace dbftool {
namespace {

using nlohmann::ordered_json;

// Pads to two digits, so a version byte of 3 shows as 0x03.
std::string hex2(unsigned v) { return format("0x%02X", v); }

// The year byte counts from 1900, but some writers store the year's last
// two digits (27 for 2027): a byte below 80 is taken as 20xx, as other
// readers take it.  No table was written before 1980.
std::string headerDate(const TfDbfHeadT &h) {
  unsigned year = h.year < 80 ? 2000u + h.year : 1900u + h.year;
  return format("%04u-%02u-%02u", year, static_cast<unsigned>(h.month),
                static_cast<unsigned>(h.day));
}

// The code page the table declares, where it says so, and its byte 29.
void codePageInfo(const Table &t, ordered_json &j) {
  TfCodePageT cp;
  LngT number = TFDCPINFO(t.handle(), &cp);
  if (number < 0 && TfErr != TFE_DCODEPAGE_CPG)
    fail(t.name() + ": its code page cannot be read (" + libError() + ")");
  if (number > 0)
    j["code_page"] = filelib::CodePage::name_of(number);
  else if (number == 0)
    j["code_page"] = "not recorded (read as CP437)";
  else
    j["code_page"] = std::string("unknown: the .cpg file says \"") + cp.cpg + "\"";
  j["code_page_source"] = cp.source == TF_CP_CPG      ? ".cpg file"
                          : cp.source == TF_CP_DRIVER ? "language driver byte"
                                                      : "none";
  j["language_driver"] = hex2(cp.driver);
  if (cp.driver != 0 && cp.driverpage == 0) j["language_driver_names"] = "no code page known here";
}

// What an open memo file's slot says: its format, block size, next free
// block and length.
void memoFacts(HdlDbt handle, ordered_json &j) {
  const SlotT &m = TfFile[handle];
  static const char *const kMemoFormats[] = {"dBASE III", "dBASE III", "dBASE IV", "FoxPro"};
  j["memo_format"] = kMemoFormats[m.memofmt < 4 ? m.memofmt : 0];
  j["memo_block_size"] = m.blocksize;
  j["memo_next_free_block"] = m.hdrnextblk;
  PosT length = TFSLOTFLEN(handle);
  j["memo_file_length"] = length;
  if (length >= 0 && m.blocksize > 0)
    j["memo_length_in_blocks"] = (length + m.blocksize - 1) / m.blocksize;
}

// An autoincrement field's next value and step, as its descriptor holds
// them (OFFSET 19, 4 bytes LE: the next value; 23, 1 byte: the step).
void autoincrement(const Table &t, int i, ordered_json &field) {
  constexpr std::size_t kDescriptor = 32, kNextAt = 19, kStepAt = 23;
  unsigned char d[kDescriptor];
  const PosT at = static_cast<PosT>(32 + kDescriptor * static_cast<std::size_t>(i));
  if (TFLREAD(TfFile[t.handle()].oshandle, at, d, kDescriptor) != static_cast<LngT>(kDescriptor))
    return;
  field["next_value"] = _TFIEEE2LNG(reinterpret_cast<ChrP>(d + kNextAt));
  field["step"] = d[kStepAt];
}

ordered_json tableInfo(const std::string &name) {
  settings(false);
  std::vector<char> n(name.begin(), name.end());
  n.push_back('\0');
  TfDbfHeadT h;
  if (TFDINSPECT(n.data(), &h) < 0)
    fail(name + ": cannot read the table's header (" + libError() + ")");
  // With its memo file, where it can be opened.
  std::unique_ptr<Table> opened;
  std::string memoMissing;
  try {
    opened = std::make_unique<Table>(name, false, true);
  } catch (const Failure &) {
    if (TfErr != TFE_DOPEN_MEMO) throw;
    memoMissing = "missing or unreadable (" + libError() + ")";
    opened = std::make_unique<Table>(name, false, false);
  }
  Table &t = *opened;
  ordered_json j;
  j["file"] = name;
  j["kind"] = "table";
  j["version"] = hex2(h.version);
  if (const char *v = TFDVERSIONNAME(h.version)) j["version_name"] = v;
  codePageInfo(t, j);
  j["last_update"] = headerDate(h);
  j["records"] = h.nrecs;
  if (h.extension != 0) {
    j["tracked_records"] = h.trackrecs;
    j["chain_head"] = h.delchain;
  } else {
    j["header_extension"] = "none";
  }
  j["header_length"] = h.hdrlen;
  j["record_length"] = h.reclen;
  j["file_length"] = h.filelen;
  const SlotT &s = t.slot();
  if (s.flags & TF_FLAG_MEMOOPEN)
    memoFacts(s.memo, j);
  else if (!memoMissing.empty())
    j["memo_file"] = memoMissing;
  std::vector<int> at = fieldOffsets(s);
  // Field names are text in the table's code page, as its values are.
  LngT number = TFDCODEPAGE(t.handle());
  std::optional<filelib::CodePage> page;
  try {
    page.emplace(number > 0 ? static_cast<int>(number) : 437);
  } catch (const filelib::Error &) {
    page.emplace(437);
  }
  ordered_json fields = ordered_json::array();
  for (int i = 0; i < s.nflds; ++i) {
    const TvarT &f = s.fields[i];
    fields.push_back({{"name", fieldNameText(f, *page)},
                      {"type", std::string(1, static_cast<char>(f.ftyp))},
                      {"width", f.flen},
                      {"decimals", f.fdec},
                      {"offset", at[static_cast<std::size_t>(i)]}});
    IntT flags = TFDFLDFLAGS(t.handle(), i);
    std::string named;
    if (flags & TF_FIELD_SYSTEM) named += " system";
    if (flags & TF_FIELD_NULLABLE) named += " nullable";
    if (flags & TF_FIELD_BINARY) named += " binary";
    if ((flags & TF_FIELD_AUTOINC) == TF_FIELD_AUTOINC) {
      named += " autoincrement";
      autoincrement(t, i, fields.back());
    }
    if (!named.empty()) fields.back()["flags"] = named.substr(1);
    if (TFDFLDHOLDS(t.handle(), i) == TF_HOLDS_UNKNOWN)
      fields.back()["note"] = "a type not known here: read as its bytes";
  }
  j["fields"] = fields;
  return j;
}

ordered_json memoInfo(const std::string &name) {
  settings(false);
  // The format is the table's: the memo file is read through the table
  // beside it, or as a dBASE III file when there is none.
  std::string table = name.substr(0, name.size() - 3);
  const bool upper = name.substr(name.size() - 3) == "DBT" || name.substr(name.size() - 3) == "FPT";
  table += upper ? "DBF" : "dbf";
  ordered_json j;
  j["file"] = name;
  j["kind"] = "memo";
  std::vector<char> tableName(table.begin(), table.end());
  tableName.push_back('\0');
  if (TFLFINDNAME(tableName.data()) != nullptr) {
    Table t(table, false, true);
    if (!t.hasMemo()) fail(name + ": the table " + table + " has no memo file");
    memoFacts(t.slot().memo, j);
    return j;
  }
  const std::string ext = name.substr(name.size() - 3);
  if (ext != "dbt" && ext != "DBT" && ext != "Dbt")
    fail(name + ": no table beside it tells its format; name its table (.dbf)", kExitUsage);
  std::vector<char> n(name.begin(), name.end());
  n.push_back('\0');
  HdlDbt m = TFMOPEN(n.data());
  if (m < 0) fail(name + ": cannot open the memo file (" + libError() + ")");
  j["note"] = "no table beside it: read as dBASE III";
  memoFacts(m, j);
  TFMCLOSE(m);
  return j;
}

ordered_json indexInfo(const std::string &name) {
  Index ix(name, false);
  const SlotT &s = ix.slot();
  ordered_json j;
  j["file"] = name;
  j["kind"] = "index";
  j["format"] = ix.what();
  j["key_length"] = s.keylen;
  j["key_type"] = ix.numeric() ? "N" : "C";
  j["unique"] = ix.unique();
  j["expression"] = s.keyexpr != nullptr ? s.keyexpr : "";
  j["root"] = s.root;
  j["pages"] = s.pages;
  int depth = indexDepth(ix);
  if (depth > 0)
    j["depth"] = depth;
  else
    j["depth"] = "unreadable (run dbftool check)";
  return j;
}

void printLines(const ordered_json &j) {
  for (auto it = j.begin(); it != j.end(); ++it) {
    if (it.key() == "fields") {
      std::printf("fields: %zu\n", it->size());
      int i = 1;
      for (const auto &f : *it) {
        std::printf("field %d: %s type %s width %d decimals %d offset %d%s%s", i++,
                    f["name"].get<std::string>().c_str(), f["type"].get<std::string>().c_str(),
                    f["width"].get<int>(), f["decimals"].get<int>(), f["offset"].get<int>(),
                    f.contains("flags") ? " flags " : "",
                    f.contains("flags") ? f["flags"].get<std::string>().c_str() : "");
        if (f.contains("next_value"))
          std::printf(" next value %ld step %d", static_cast<long>(f["next_value"].get<LngT>()),
                      f["step"].get<int>());
        std::printf("\n");
      }
      continue;
    }
    std::string label = it.key();
    for (char &c : label)
      if (c == '_') c = ' ';
    if (it->is_string()) {
      std::printf("%s: %s\n", label.c_str(), it->get<std::string>().c_str());
    } else if (it->is_boolean()) {
      std::printf("%s: %s\n", label.c_str(), it->get<bool>() ? "yes" : "no");
    } else {
      std::printf("%s: %s\n", label.c_str(), it->dump().c_str());
    }
  }
}

}  // namespace

int runInfo(const InfoOptions &o) {
  int status = kExitOk;
  bool first = true;
  for (const std::string &name : o.files) {
    ordered_json j;
    try {
      switch (kindOf(name)) {
        case Kind::Table:
          j = tableInfo(name);
          break;
        case Kind::Memo:
          j = memoInfo(name);
          break;
        case Kind::Ndx:
        case Kind::Ntx:
          j = indexInfo(name);
          break;
        case Kind::Unknown:
          fail(name +
                   ": not a .dbf, .dbt, .fpt, .ndx or .ntx file; name the file with its extension",
               kExitUsage);
      }
    } catch (const Failure &f) {
      std::fflush(stdout);
      std::fprintf(stderr, "dbftool: %s\n", f.what());
      if (f.status > status) status = f.status;
      continue;
    }
    if (o.json) {
      std::printf("%s\n", j.dump().c_str());
    } else {
      if (!first) std::printf("\n");
      printLines(j);
    }
    first = false;
  }
  return status;
}

}  // namespace dbftool
