// snapshot.cpp - keeping and putting back the bytes of the files a change
// may touch (snapshot.h).  All file work goes through the library's access
// layer: regular files only, the handle's length, positioned transfers.
#include "tool/snapshot.h"

#include <cerrno>
#include <cstring>

#include "tool/common.h"

namespace dbftool {

namespace {

constexpr std::size_t kChunk = 65535;

HdlT openFile(const std::string &name, bool write) {
  settings(write);
  std::vector<char> n(name.begin(), name.end());
  n.push_back('\0');
  return TFLOPEN(n.data());
}

}  // namespace

void Snapshot::keep(const std::string &name, std::size_t head) {
  HdlT h = openFile(name, false);
  if (h < 0) fail(name + ": cannot be read to keep a copy (" + std::strerror(errno) + ")");
  Kept k{name, {}, TFLFLEN(h)};
  std::size_t want = head == 0 || head > static_cast<std::size_t>(k.length)
                         ? static_cast<std::size_t>(k.length < 0 ? 0 : k.length)
                         : head;
  k.bytes.resize(want);
  bool ok = k.length >= 0;
  for (std::size_t at = 0; ok && at < want;) {
    std::size_t n = want - at < kChunk ? want - at : kChunk;
    LngT got = TFLREAD(h, static_cast<PosT>(at), k.bytes.data() + at, static_cast<LenT>(n));
    ok = got == static_cast<LngT>(n);
    at += n;
  }
  TFLCLOSE(h);
  if (!ok) fail(name + ": cannot be read to keep a copy (" + libError() + ")");
  kept_.push_back(std::move(k));
}

std::string Snapshot::restore() const {
  std::string why;
  for (const Kept &k : kept_) {
    HdlT h = openFile(k.name, true);
    bool ok = h >= 0;
    for (std::size_t at = 0; ok && at < k.bytes.size();) {
      std::size_t n = k.bytes.size() - at < kChunk ? k.bytes.size() - at : kChunk;
      ok = TFLWRITE(h, static_cast<PosT>(at), const_cast<unsigned char *>(k.bytes.data()) + at,
                    static_cast<LenT>(n)) == static_cast<LngT>(n);
      at += n;
    }
    ok = ok && TFLTRUNCATE(h, k.length) == 0 && TFLSYNCFILE(const_cast<StrP>(k.name.c_str())) == 0;
    int err = errno;
    if (h >= 0 && TFLCLOSE(h) != 0) ok = false;
    if (!ok) why += (why.empty() ? "" : ", ") + k.name + ": " + std::strerror(err);
  }
  return why;
}

}  // namespace dbftool
