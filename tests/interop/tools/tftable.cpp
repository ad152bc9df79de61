// tftable.cpp - this library's table side of the interoperability tests.
//
// A small command-line front end over the public table operations, so that
// the test driver can hand the same files to the library and to the peers:
//   tftable mktable NAME < TABLE   create a table and append the records
//   tftable append NAME < RECORDS  append records to an existing table
//   tftable dump NAME              schema and records as JSON
//   tftable fill NAME < ROWS       append records built field by field
//   tftable pack NAME              remove the deleted records
//   tftable text NAME              records as field texts and memo texts
//   tftable put NAME < CHANGES     change fields of records by name
//   tftable rememo NAME < EDITS    rewrite memos of existing records
// TABLE is tab-separated text: a first line of NAME:TYPE:WIDTH:DECIMALS per
// field, then one line per record (C text, D as YYYYMMDD or empty, L one
// byte, M block number, N decimal number); RECORDS is the record lines
// alone, in the table's own schema.  Records travel as record
// structures laid out member after member (C char[w + 1], D and M a LngT,
// L one byte, N a DblT).  Names are given without extension, as to the
// library.  On a library failure it prints "TFERR <code> <text>" on stderr
// and exits with 3.
//
// ROWS are tab-separated lines: a first column "live", "deleted" (marked
// once all rows are written) or "released" (put on the chain of deleted
// records then),
// then one text per field as TFDPUTFLD takes it (\N: null, TFDPUTNULL; the
// null flags have no column), M fields their memo text with \r and \n
// written as escapes.  `put` takes lines "RECORD<TAB>FIELD<TAB>TEXT" and
// writes each record back changed.  `text` prints each record's deletion
// flag and its fields as TFDGETFLD gives them, memo fields (M, G, P, W) as
// their memo text, a null field as null, the writer's own fields left out,
// and the table's version byte.
//
// EDITS are tab-separated lines: a record number, a memo field's name and
// the memo's new bytes in hexadecimal (empty: no memo); each is written
// with TFDPUTMEMO and TFDWRITE.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "filelib/filelib.h"
#include "tests/interop/tools/tfpeer_text.h"
#include "tests/support/record_layout.h"

using tfpeer::libFail;
using tfpeer::putJsonString;
using tfpeer::splitTabs;

namespace {

using testing_support::memberSize;

int usage() {
  std::fprintf(stderr, "usage: tftable mktable NAME < TABLE | append NAME < RECORDS | dump NAME\n"
                       "       tftable fill NAME < ROWS | pack NAME | text NAME\n"
                       "       tftable rememo NAME < EDITS | put NAME < CHANGES\n");
  return 2;
}

std::size_t structSize(const TvarT *fields, int count) {
  std::size_t size = 0;
  for (int i = 0; i < count; ++i) size += memberSize(fields[i]);
  return size;
}

// YYYYMMDD (or empty) to a day number, through the library's own parser.
LngT dayOf(const std::string &text) {
  if (text.size() != 8) return 0;
  std::string mdy = text.substr(4, 2) + "/" + text.substr(6, 2) + "/" + text.substr(0, 4);
  return TFCHR2DATE(mdy.data());
}

// Day number to YYYYMMDD, empty for no date.
std::string textOf(LngT day) {
  if (day == 0) return "";
  const std::string mdy = TFDATE2CHR(day);  // MM/DD/YYYY
  return mdy.substr(6, 4) + mdy.substr(0, 2) + mdy.substr(3, 2);
}

void packRecord(const std::vector<TvarT> &fields, const std::vector<std::string> &values,
                std::vector<unsigned char> &rec) {
  std::fill(rec.begin(), rec.end(), 0);
  unsigned char *p = rec.data();
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const std::string v = i < values.size() ? values[i] : "";
    const TvarT &f = fields[i];
    if (f.ftyp == 'C') {
      std::memcpy(p, v.data(), std::min<std::size_t>(v.size(), f.flen));
    } else if (f.ftyp == 'D' || f.ftyp == 'M') {
      LngT n = f.ftyp == 'D' ? dayOf(v) : static_cast<LngT>(std::strtol(v.c_str(), nullptr, 10));
      std::memcpy(p, &n, sizeof n);
    } else if (f.ftyp == 'L') {
      *p = v.empty() ? ' ' : static_cast<unsigned char>(v[0]);
    } else if (f.ftyp == 'N') {
      DblT d = std::strtod(v.c_str(), nullptr);
      std::memcpy(p, &d, sizeof d);
    }
    p += memberSize(f);
  }
}

// Opens the table and appends one record per remaining input line, in the
// table's own schema.
int append(char *name) {
  HdlDbf h = TFDOPEN(name);
  if (h < 0) return libFail("TFDOPEN");
  const std::vector<TvarT> fields(TfFile[h].fields, TfFile[h].fields + TfFile[h].nflds);
  std::vector<unsigned char> rec(structSize(fields.data(), static_cast<int>(fields.size())) + 1);
  std::string line;
  while (std::getline(std::cin, line)) {
    packRecord(fields, splitTabs(line), rec);
    RNum r = TFDNEWREC(h);
    if (r < 1) return libFail("TFDNEWREC");
    if (TFDWRITE(h, r, rec.data()) != 0) return libFail("TFDWRITE");
  }
  if (TFDCLOSE(h) != 0) return libFail("TFDCLOSE");
  return 0;
}

int mktable(char *name) {
  std::string line;
  if (!std::getline(std::cin, line)) return usage();
  std::vector<TvarT> fields;
  for (const std::string &column : splitTabs(line)) {
    TvarT f{};
    char type = 0;
    unsigned len = 0, dec = 0;
    if (std::sscanf(column.c_str(), "%10[^:]:%c:%u:%u", f.fnam, &type, &len, &dec) != 4) {
      std::fprintf(stderr, "tftable: bad column %s\n", column.c_str());
      return 2;
    }
    f.ftyp = static_cast<unsigned char>(type);
    f.flen = static_cast<unsigned char>(len);
    f.fdec = static_cast<unsigned char>(dec);
    fields.push_back(f);
  }
  if (TFDCREATE(name, static_cast<IntT>(fields.size()), fields.data()) != 0)
    return libFail("TFDCREATE");
  return append(name);
}

int dump(char *name) {
  HdlDbf h = TFDOPEN(name);
  if (h < 0) return libFail("TFDOPEN");
  const SlotT &slot = TfFile[h];
  const int n = slot.nflds;
  std::vector<TvarT> fields(slot.fields, slot.fields + n);
  std::printf("{\"fields\": [");
  for (int i = 0; i < n; ++i) {
    std::printf("%s[", i ? ", " : "");
    putJsonString(fields[i].fnam, strnlen(fields[i].fnam, sizeof fields[i].fnam));
    std::printf(", \"%c\", %u, %u]", fields[i].ftyp, fields[i].flen, fields[i].fdec);
  }
  std::printf("],\n \"records\": [");
  const RNum count = TFDSIZE(h);
  if (count < 0) return libFail("TFDSIZE");
  std::vector<unsigned char> rec(structSize(fields.data(), n) + 1);
  for (RNum r = 1; r <= count; ++r) {
    if (TFDREAD(h, r, rec.data()) != 0) return libFail("TFDREAD");
    std::printf("%s\n  {\"deleted\": %s, \"values\": [", r > 1 ? "," : "",
                TfFile[h].deleted ? "true" : "false");
    const unsigned char *p = rec.data();
    for (int i = 0; i < n; ++i) {
      const TvarT &f = fields[i];
      std::printf("%s", i ? ", " : "");
      LngT l = 0;
      DblT d = 0;
      switch (f.ftyp) {
        case 'C':
          putJsonString(reinterpret_cast<const char *>(p), f.flen);
          break;
        case 'D': {
          std::memcpy(&l, p, sizeof l);
          const std::string t = textOf(l);
          putJsonString(t.data(), t.size());
          break;
        }
        case 'L':
          putJsonString(reinterpret_cast<const char *>(p), 1);
          break;
        case 'M':
          std::memcpy(&l, p, sizeof l);
          std::printf("%d", static_cast<int>(l));
          break;
        case 'N':
          std::memcpy(&d, p, sizeof d);
          std::printf("%.17g", d);
          break;
        default:
          std::printf("null");
      }
      p += memberSize(f);
    }
    std::printf("]}");
  }
  std::printf("]}\n");
  if (TFDCLOSE(h) != 0) return libFail("TFDCLOSE");
  return 0;
}

// The text with \\r and \\n escapes turned into the bytes.
std::string unescape(const std::string &text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == 'r' || text[i + 1] == 'n')) {
      out += text[++i] == 'r' ? '\r' : '\n';
    } else {
      out += text[i];
    }
  }
  return out;
}

int fill(char *name) {
  HdlDbf h = TFDOPEN(name);
  if (h < 0) return libFail("TFDOPEN");
  TfForceBufs = 0;
  const SlotT &slot = TfFile[h];
  std::vector<std::pair<RNum, std::string>> states;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::vector<std::string> cols = splitTabs(line);
    if (TFDBLANK(h) != 0) return libFail("TFDBLANK");
    std::size_t col = 1;
    for (int i = 0; i < slot.nflds; ++i) {
      if (TFDFLDFLAGS(h, i) & TF_FIELD_SYSTEM) continue;  // the null flags are the library's
      const std::string v = col < cols.size() ? cols[col] : "";
      ++col;
      const TvarT &f = slot.fields[i];
      if (v == "\\N") {
        if (TFDPUTNULL(h, f.fnam) != 0) return libFail("TFDPUTNULL");
      } else if (std::strchr("MGPW", f.ftyp) != nullptr) {
        const std::string text = unescape(v);
        if (TFDPUTMEMO(h, f.fnam, text.data(), static_cast<LngT>(text.size())) != 0)
          return libFail("TFDPUTMEMO");
      } else if (TFDPUTFLD(h, f.fnam, v.c_str()) != 0) {
        return libFail("TFDPUTFLD");
      }
    }
    RNum r = TFDNEWREC(h);
    if (r < 1 || TFDWRITE(h, r, nullptr) != 0) return libFail("TFDWRITE");
    states.emplace_back(r, cols[0]);
  }
  // After all the appends, which would take released records back.
  for (const auto &[r, state] : states) {
    if (state == "deleted" && TFDDELETE(h, r) != 0) return libFail("TFDDELETE");
    if (state == "released" && TFDRELEASE(h, r) != 0) return libFail("TFDRELEASE");
  }
  if (TFDCLOSE(h) != 0) return libFail("TFDCLOSE");
  return 0;
}

int put(char *name) {
  HdlDbf h = TFDOPEN(name);
  if (h < 0) return libFail("TFDOPEN");
  TfForceBufs = 0;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::vector<std::string> cols = splitTabs(line);
    if (cols.size() != 3) return usage();
    const RNum r = std::atoi(cols[0].c_str());
    if (TFDREAD(h, r, nullptr) < 0) return libFail("TFDREAD");
    const IntT rc = cols[2] == "\\N" ? TFDPUTNULL(h, cols[1].c_str())
                                     : TFDPUTFLD(h, cols[1].c_str(), cols[2].c_str());
    if (rc != 0) return libFail("TFDPUTFLD");
    if (TFDWRITE(h, r, nullptr) != 0) return libFail("TFDWRITE");
  }
  if (TFDCLOSE(h) != 0) return libFail("TFDCLOSE");
  return 0;
}

int rememo(char *name) {
  HdlDbf h = TFDOPEN(name);
  if (h < 0) return libFail("TFDOPEN");
  std::string line;
  while (std::getline(std::cin, line)) {
    std::vector<std::string> cols = splitTabs(line);
    if (cols.size() < 2) return usage();
    std::string data;
    const std::string hex = cols.size() > 2 ? cols[2] : "";
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
      data += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    RNum r = static_cast<RNum>(std::stol(cols[0]));
    if (TFDREAD(h, r, nullptr) < 0) return libFail("TFDREAD");
    if (TFDPUTMEMO(h, cols[1].c_str(), data.data(), static_cast<LngT>(data.size())) != 0)
      return libFail("TFDPUTMEMO");
    if (TFDWRITE(h, r, nullptr) != 0) return libFail("TFDWRITE");
  }
  if (TFDCLOSE(h) != 0) return libFail("TFDCLOSE");
  return 0;
}

int pack(char *name) {
  HdlDbf h = TFDOPEN(name);
  if (h < 0) return libFail("TFDOPEN");
  if (TFDPACK(h) != 0) return libFail("TFDPACK");
  if (TFDCLOSE(h) != 0) return libFail("TFDCLOSE");
  return 0;
}

int text(char *name) {
  HdlDbf h = TFDOPEN(name);
  if (h < 0) return libFail("TFDOPEN");
  TfForceBufs = 0;
  const SlotT &slot = TfFile[h];
  std::printf("{\"version\": %d, \"records\": [", static_cast<int>(TFDVERSION(h)));
  for (RNum r = 1; r <= slot.nrecs; ++r) {
    IntT deleted = TFDREAD(h, r, nullptr);
    if (deleted < 0) return libFail("TFDREAD");
    std::printf("%s\n  {\"deleted\": %s, \"values\": [", r > 1 ? "," : "",
                deleted ? "true" : "false");
    bool first = true;
    for (int i = 0; i < slot.nflds; ++i) {
      const TvarT &f = slot.fields[i];
      const IntT flags = TFDFLDFLAGS(h, i);
      if (flags & 0x01) continue;  // the writer's own fields
      std::printf("%s", first ? "" : ", ");
      first = false;
      if ((flags & 0x02) && TFDISNULL(h, f.fnam) == 1) {
        std::printf("null");
        continue;
      }
      std::string value;
      if (std::strchr("MGPW", f.ftyp) != nullptr) {
        LngT n = TFDGETMEMO(h, f.fnam, nullptr, 0);
        if (n < 0) return libFail("TFDGETMEMO");
        value.resize(static_cast<std::size_t>(n) + 1);
        if (TFDGETMEMO(h, f.fnam, value.data(), n + 1) != n) return libFail("TFDGETMEMO");
        value.resize(static_cast<std::size_t>(n));
      } else {
        char buf[256];
        IntT n = TFDGETFLD(h, f.fnam, buf, sizeof buf);
        if (n < 0) return libFail("TFDGETFLD");
        value.assign(buf, static_cast<std::size_t>(n));
      }
      putJsonString(value.data(), value.size());
    }
    std::printf("]}");
  }
  std::printf("]}\n");
  if (TFDCLOSE(h) != 0) return libFail("TFDCLOSE");
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  const std::string cmd = argc > 1 ? argv[1] : "";
  if (cmd == "mktable" && argc == 3) return mktable(argv[2]);
  if (cmd == "append" && argc == 3) return append(argv[2]);
  if (cmd == "dump" && argc == 3) return dump(argv[2]);
  if (cmd == "fill" && argc == 3) return fill(argv[2]);
  if (cmd == "pack" && argc == 3) return pack(argv[2]);
  if (cmd == "put" && argc == 3) return put(argv[2]);
  if (cmd == "rememo" && argc == 3) return rememo(argv[2]);
  if (cmd == "text" && argc == 3) return text(argv[2]);
  return usage();
}
