// guard.cpp - what a writing command of dbftool holds while it works: the
// lock of the directory that renovo and the other writing commands take,
// and the signal dispositions under which a failing write reports itself
// and an interrupted pack or rebuild leaves no temporary file behind.
#include <signal.h>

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

void guardSignals() {
  // A write beyond the file size limit or into a closed pipe fails with
  // an errno that the command reports, instead of ending the process
  // without a word.
  signal(SIGXFSZ, SIG_IGN);
  signal(SIGPIPE, SIG_IGN);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) signal(sig, removeTemporariesAndEnd);
}

}  // namespace dbftool
