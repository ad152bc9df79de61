// snapshot.h - the bytes of the files a change may touch, kept before it
// writes and put back when it fails, so that the change is all or nothing
// (snapshot.cpp).
#ifndef TOOL_SNAPSHOT_H
#define TOOL_SNAPSHOT_H

#include <string>
#include <vector>

#include "filelib/filelib.h"

namespace dbftool {

class Snapshot {
 public:
  // Keeps the length of file `name` and its first `head` bytes, or the
  // whole file when `head` is 0.  Throws a Failure when it cannot be read.
  void keep(const std::string &name, std::size_t head);
  // Writes every kept file back as it was and cuts it to its old length;
  // "" when all went back, else what failed.
  std::string restore() const;

 private:
  struct Kept {
    std::string name;
    std::vector<unsigned char> bytes;
    PosT length;
  };
  std::vector<Kept> kept_;
};

}  // namespace dbftool

#endif  // TOOL_SNAPSHOT_H
