// info.cpp - `dbftool info`: what a table, a memo file or an index says
// about itself, one labelled line per fact, or one JSON object per file.
// Header facts of a table come from TFDINSPECT, so that they are shown as
// stored even where opening the table corrects or refuses them.
#include <nlohmann/json.hpp>

#include <cstdio>
#include <iostream>
#include <memory>

#include "tool/commands.h"
#include "tool/common.h"
#include "tool/pages.h"
#include "tool/text.h"

namespace dbftool {
namespace {

using nlohmann::ordered_json;

std::string hex2(unsigned v) { return format("0x%02X", v); }

std::string headerDate(const TfDbfHeadT &h) {
  return format("%04u-%02u-%02u", 1900u + h.year, static_cast<unsigned>(h.month),
                static_cast<unsigned>(h.day));
}

ordered_json tableInfo(const std::string &name) {
  settings(false);
  std::vector<char> n(name.begin(), name.end());
  n.push_back('\0');
  TfDbfHeadT h;
  if (TFDINSPECT(n.data(), &h) < 0)
    fail(name + ": cannot read the table's header (" + libError() + ")");
  ordered_json j;
  j["file"] = name;
  j["kind"] = "table";
  j["version"] = hex2(h.version);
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
  Table t(name, false, false);
  const SlotT &s = t.slot();
  std::vector<int> at = fieldOffsets(s);
  // Field names are text in the table's code page, as its values are.
  LngT cp = TFDCODEPAGE(t.handle());
  std::unique_ptr<Recoder> recode;
  try {
    recode = std::make_unique<Recoder>(iconvCodePage(cp), "UTF-8");
  } catch (const Failure &) {
    recode = std::make_unique<Recoder>(iconvCodePage(0), "UTF-8");
  }
  ordered_json fields = ordered_json::array();
  for (int i = 0; i < s.nflds; ++i) {
    const TvarT &f = s.fields[i];
    fields.push_back({{"name", fieldNameText(f, *recode)},
                      {"type", std::string(1, static_cast<char>(f.ftyp))},
                      {"width", f.flen},
                      {"decimals", f.fdec},
                      {"offset", at[static_cast<std::size_t>(i)]}});
  }
  j["fields"] = fields;
  return j;
}

ordered_json memoInfo(const std::string &name) {
  settings(false);
  std::vector<char> n(name.begin(), name.end());
  n.push_back('\0');
  HdlDbt m = TFMOPEN(n.data());
  if (m < 0) fail(name + ": cannot open the memo file (" + libError() + ")");
  PosT length = TFLFLEN(TfFile[m].oshandle);
  LngT next = TfFile[m].hdrnextblk;
  TFMCLOSE(m);
  ordered_json j;
  j["file"] = name;
  j["kind"] = "memo";
  j["next_free_block"] = next;
  j["length_in_blocks"] = length < 0 ? -1 : (length + 511) / 512;
  j["file_length"] = length;
  return j;
}

ordered_json indexInfo(const std::string &name) {
  Index ix(name, false);
  const SlotT &s = ix.slot();
  ordered_json j;
  j["file"] = name;
  j["kind"] = "index";
  j["format"] = ix.ntx() ? "NTX" : "NDX";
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
        std::printf("field %d: %s type %s width %d decimals %d offset %d\n", i++,
                    f["name"].get<std::string>().c_str(), f["type"].get<std::string>().c_str(),
                    f["width"].get<int>(), f["decimals"].get<int>(), f["offset"].get<int>());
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
          fail(name + ": not a .dbf, .dbt, .ndx or .ntx file; name the file with its extension",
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
