// mapping.cpp - read-only maps through the fault seam (mapping.h).
#include "filelib/core/mapping.h"

#include "filelib/core/seam.h"

namespace tf::mapping {

const unsigned char *map(int fd, std::size_t length) {
  if (seam::shouldFail(seam::kMap)) return nullptr;
  const void *at = nullptr;
  if (seam::sys.map == nullptr || seam::sys.map(fd, length, &at) != 0) return nullptr;
  return static_cast<const unsigned char *>(at);
}

void unmap(const unsigned char *base, std::size_t length) {
  if (base != nullptr) seam::sys.unmap(base, length);
}

long long resident(const unsigned char *base, std::size_t length) {
  return seam::sys.resident == nullptr ? -1 : seam::sys.resident(base, length);
}

}  // namespace tf::mapping
