// guard.cpp - what a writing command of dbftool holds while it works: the
// lock of the directory that renovo and the other writing commands take,
// and the signal dispositions under which a failing write reports itself
// and an interrupted pack or rebuild leaves no temporary file behind.
#include <signal.h>
#include <sys/stat.h>

#include <cstdio>

#include "tool/common.h"

namespace dbftool {

namespace {

void removeTemporariesAndEnd(int sig) {
  TFLREMOVETEMPS();
  signal(sig, SIG_DFL);
  raise(sig);
}

}  // namespace

DirectoryLock::DirectoryLock(const std::string &file) {
  std::vector<char> n(file.begin(), file.end());
  n.push_back('\0');
  handle_ = TFLLOCKDIR(n.data());
  if (handle_ >= 0) return;
  std::size_t slash = file.find_last_of('/');
  std::string dir = slash == std::string::npos ? "." : file.substr(0, slash == 0 ? 1 : slash);
  if (TfErr == TFE_LLOCK_BUSY)
    fail(dir + ": another program holds the lock of this directory (renovo, or a dbftool "
               "pack, reindex, import, create or salvage); nothing was changed. Run this "
               "command again when it has finished");
  fail(dir + ": the lock of the directory cannot be taken (" + libError() +
       "); nothing was changed");
}

DirectoryLock::~DirectoryLock() {
  if (handle_ >= 0) TFLCLOSE(handle_);
}

OwnerWatch::OwnerWatch(const std::string &file) : file_(file) {
  struct stat st;
  known_ = ::stat(file.c_str(), &st) == 0;
  uid_ = known_ ? st.st_uid : 0;
  gid_ = known_ ? st.st_gid : 0;
}

void OwnerWatch::report() const {
  struct stat st;
  if (!known_ || ::stat(file_.c_str(), &st) != 0) return;
  if (st.st_uid == uid_ && st.st_gid == gid_) return;
  std::fprintf(stderr,
               "dbftool: note: %s now belongs to user %u, group %u (it belonged to %u, %u); "
               "this process may not give it back: `chown %u:%u %s` as root does\n",
               file_.c_str(), static_cast<unsigned>(st.st_uid), static_cast<unsigned>(st.st_gid),
               static_cast<unsigned>(uid_), static_cast<unsigned>(gid_),
               static_cast<unsigned>(uid_), static_cast<unsigned>(gid_), file_.c_str());
}

void guardSignals() {
  // A write beyond the file size limit or into a closed pipe fails with
  // an errno that the command reports, instead of ending the process
  // without a word.
  signal(SIGXFSZ, SIG_IGN);
  signal(SIGPIPE, SIG_IGN);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) signal(sig, removeTemporariesAndEnd);
}

}  // namespace dbftool
