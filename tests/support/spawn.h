// spawn.h - starting a program of the build in the current directory for
// tests that race, stop or kill whole runs: its arguments, what it reads
// and where its output goes, and the user it runs as.
#ifndef TESTS_SUPPORT_SPAWN_H
#define TESTS_SUPPORT_SPAWN_H

#include <fcntl.h>
#include <grp.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace testing_support {

// Takes the identity of user `uid` (group the same number) in a child
// about to run a program; nothing for 0.  Ends the child with 126 when
// the system refuses.
inline void becomeUser(uid_t uid) {
  if (uid == 0) return;
  if (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0) _exit(126);
}

// Starts `argv` (argv[0] the program's path) without waiting: `input` on
// its standard input, which is then closed; its standard output and error
// into the files `out` and `err` ("" for /dev/null); as user `uid`.
inline pid_t spawn(std::vector<std::string> argv, const std::string &out = "",
                   const std::string &err = "", const std::string &input = "", uid_t uid = 0) {
  int in[2];
  if (pipe(in) != 0) return -1;
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    close(in[0]);
    close(in[1]);
    auto sink = [](const std::string &name) {
      return name.empty() ? open("/dev/null", O_WRONLY)
                          : open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    };
    dup2(sink(out), 1);
    dup2(sink(err), 2);
    becomeUser(uid);
    std::vector<char *> args;
    for (std::string &a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  close(in[0]);
  if (!input.empty()) (void)!write(in[1], input.data(), input.size());
  close(in[1]);
  return pid;
}

}  // namespace testing_support

#endif  // TESTS_SUPPORT_SPAWN_H
