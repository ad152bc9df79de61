// rebuild_tool.cpp - the library's side of the rebuild benchmark.
//
//   rebuild_tool reindex DIR [BUDGET_MB]
//                 TFIREINDEX of DIR/dialbook.ndx over DIR/dialbook.dbf
//   rebuild_tool memory DIR
//                 the in-memory reference: the whole table read at once,
//                 the UPPER(BBSNAME) keys sorted in memory, the pages built
//                 bottom up in one buffer and written at once (no sort
//                 budget, no temporary file, no forcing to disk)
//   rebuild_tool fill INDEX
//                 how full the pages of an NDX file are
//
// Each prints one line of figures on stdout; the run script times the
// whole process.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "filelib/core/codec.h"
#include "filelib/filelib.h"
#include "filelib/index/rebuild.h"

namespace {

int usage() {
  std::fprintf(stderr, "usage: rebuild_tool reindex DIR [BUDGET_MB] | memory DIR | fill INDEX\n");
  return 2;
}

int libFail(const char *what) {
  std::fprintf(stderr, "rebuild_tool: %s failed: %d %s\n", what, TfErr, TFERRTEXT(TfErr));
  return 1;
}

int reindex(const std::string &dir, const char *budget) {
  if (chdir(dir.c_str()) != 0) return usage();
  if (budget != nullptr) tf::ix::rebuildBudget = std::strtoul(budget, nullptr, 10) << 20;
  HdlDbf t = TFDOPEN(const_cast<StrP>("dialbook"));
  if (t < 0) return libFail("TFDOPEN");
  auto start = std::chrono::steady_clock::now();
  if (TFIREINDEX(const_cast<ChrP>("dialbook"), t) != 0) return libFail("TFIREINDEX");
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  TFDCLOSE(t);
  std::printf("reindex %.3f s\n", s);
  return 0;
}

std::vector<unsigned char> readAll(const std::string &name) {
  std::vector<unsigned char> bytes;
  int fd = open(name.c_str(), O_RDONLY);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) return bytes;
  bytes.resize(static_cast<std::size_t>(st.st_size));
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = read(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  close(fd);
  bytes.resize(done);
  return bytes;
}

// The in-memory build of the listing index, from the table's own bytes.
int memory(const std::string &dir) {
  auto start = std::chrono::steady_clock::now();
  std::vector<unsigned char> dbf = readAll(dir + "/dialbook.dbf");
  std::vector<unsigned char> old = readAll(dir + "/dialbook.ndx");
  if (dbf.size() < 32 || old.size() < 512) return usage();
  const std::size_t count = tf::getLE32(dbf.data() + 4);
  const std::size_t hdrlen = tf::getLE16(dbf.data() + 8);
  const std::size_t reclen = tf::getLE16(dbf.data() + 10);
  std::size_t offset = 1, width = 0;
  for (std::size_t at = 32; at + 32 <= hdrlen && dbf[at] != 0x0D; at += 32) {
    if (std::strcmp(reinterpret_cast<const char *>(dbf.data() + at), "BBSNAME") == 0) {
      width = dbf[at + 16];
      break;
    }
    offset += dbf[at + 16];
  }
  if (width != 40 || hdrlen + count * reclen > dbf.size()) return usage();
  constexpr std::size_t kKey = 40, kEnt = 48, kMax = 10, kPage = 512;
  struct Pair {
    char key[kKey];
    std::uint32_t rec;
  };
  std::vector<Pair> pairs(count);
  for (std::size_t r = 0; r < count; ++r) {
    const unsigned char *f = dbf.data() + hdrlen + r * reclen + offset;
    for (std::size_t i = 0; i < kKey; ++i) {
      unsigned char c = f[i];
      pairs[r].key[i] = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    }
    pairs[r].rec = static_cast<std::uint32_t>(r + 1);
  }
  std::sort(pairs.begin(), pairs.end(), [](const Pair &a, const Pair &b) {
    int c = std::memcmp(a.key, b.key, kKey);
    return c != 0 ? c < 0 : a.rec < b.rec;
  });
  // Pages: full leaves, then full interior levels (10 children each); the
  // separators carry record number 0, as the index is unique.
  std::vector<unsigned char> file(kPage, 0);
  std::memcpy(file.data(), old.data(), kPage);
  struct Sep {
    std::uint32_t page;
    const char *key;
  };
  std::vector<Sep> level;
  auto newPage = [&]() {
    file.resize(file.size() + kPage, 0);
    return static_cast<std::uint32_t>(file.size() / kPage - 1);
  };
  // Page sizes of a level of n entries: full pages, the last one with at
  // least two entries.
  auto chunks = [](std::size_t n, std::size_t cap) {
    std::vector<std::size_t> v((n + cap - 1) / cap, cap);
    if (v.empty()) return v;
    v.back() = n - (v.size() - 1) * cap;
    if (v.size() > 1 && v.back() < 2) {
      v[v.size() - 2] -= 2 - v.back();
      v.back() = 2;
    }
    return v;
  };
  std::size_t i = 0;
  for (std::size_t n : chunks(count, kMax)) {
    std::uint32_t page = newPage();
    unsigned char *p = file.data() + page * kPage;
    tf::putLE32(p, static_cast<std::uint32_t>(n));
    for (std::size_t j = 0; j < n; ++j) {
      tf::putLE32(p + 4 + j * kEnt + 4, pairs[i + j].rec);
      std::memcpy(p + 4 + j * kEnt + 8, pairs[i + j].key, kKey);
    }
    level.push_back({page, pairs[i + n - 1].key});
    i += n;
  }
  while (level.size() > 1) {
    std::vector<Sep> up;
    i = 0;
    for (std::size_t n : chunks(level.size(), kMax)) {
      std::uint32_t page = newPage();
      unsigned char *p = file.data() + page * kPage;
      tf::putLE32(p, static_cast<std::uint32_t>(n - 1));
      for (std::size_t j = 0; j < n; ++j) {
        tf::putLE32(p + 4 + j * kEnt, level[i + j].page);
        std::memcpy(p + 4 + j * kEnt + 8, level[i + j].key, kKey);
      }
      up.push_back({page, level[i + n - 1].key});
      i += n;
    }
    level.swap(up);
  }
  std::uint32_t root = level.empty() ? newPage() : level[0].page;
  tf::putLE32(file.data(), root);
  tf::putLE32(file.data() + 4, static_cast<std::uint32_t>(file.size() / kPage));
  std::string name = dir + "/dialbook.ndx";
  int fd = open(name.c_str(), O_WRONLY | O_TRUNC);
  if (fd < 0 || write(fd, file.data(), file.size()) != static_cast<ssize_t>(file.size()))
    return usage();
  close(fd);
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("memory %.3f s\n", s);
  return 0;
}

int fill(const std::string &name) {
  std::vector<unsigned char> f = readAll(name);
  if (f.size() < 1024) return usage();
  unsigned maxent = tf::getLE16(f.data() + 14);
  long leaves = 0, keys = 0, interiors = 0, children = 0;
  for (std::size_t at = 512; at + 512 <= f.size(); at += 512) {
    unsigned n = tf::getLE32(f.data() + at);
    if (n > 0 && tf::getLE32(f.data() + at + 4) != 0) {
      ++interiors;
      children += n + 1;
    } else {
      ++leaves;
      keys += n;
    }
  }
  std::printf(
      "pages %ld leaves %ld (%.2f of %u keys each) interior %ld (%.2f of %u children each)\n",
      leaves + interiors, leaves, leaves ? double(keys) / leaves : 0.0, maxent, interiors,
      interiors ? double(children) / interiors : 0.0, maxent);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 3) return usage();
  std::string cmd = argv[1];
  if (cmd == "reindex") return reindex(argv[2], argc > 3 ? argv[3] : nullptr);
  if (cmd == "memory" && argc == 3) return memory(argv[2]);
  if (cmd == "fill" && argc == 3) return fill(argv[2]);
  return usage();
}
