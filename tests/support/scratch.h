// scratch.h - a fresh directory per test, entered for the test's duration.
// Test programs run each test in its own process (CTest), so changing the
// working directory is safe and lets tests use the library's bare names.
#ifndef TESTS_SUPPORT_SCRATCH_H
#define TESTS_SUPPORT_SCRATCH_H

#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "filelib/core/seam.h"

namespace testing_support {

class ScratchDir {
 public:
  ScratchDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "filelib-test-XXXXXX").string();
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) std::abort();
    path_ = buf.data();
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(path_);
  }
  ~ScratchDir() {
    tf::seam::reset();
    std::filesystem::current_path(old_);
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path &path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::filesystem::path old_;
};

// Raises the soft limit on open descriptors to at least `wanted` (within
// the hard limit), for tests that hold many files open at once.
inline void allowOpenFiles(rlim_t wanted) {
  struct rlimit r;
  if (getrlimit(RLIMIT_NOFILE, &r) != 0 || r.rlim_cur >= wanted) return;
  r.rlim_cur = r.rlim_max == RLIM_INFINITY || r.rlim_max > wanted ? wanted : r.rlim_max;
  setrlimit(RLIMIT_NOFILE, &r);
}

// The names in the current directory, to see what a call left behind.
inline std::set<std::string> namesHere() {
  std::set<std::string> names;
  for (const auto &e : std::filesystem::directory_iterator("."))
    names.insert(e.path().filename().string());
  return names;
}

inline std::vector<unsigned char> readFile(const std::string &name) {
  std::ifstream in(name, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

inline void writeFile(const std::string &name, const std::vector<unsigned char> &bytes) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

}  // namespace testing_support

#endif  // TESTS_SUPPORT_SCRATCH_H
