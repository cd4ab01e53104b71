// Test support: a program run as a separate process (fork and exec), its
// standard input and output connected to the test by pipes.
#pragma once

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace tablekit::testing {

// A running worker program. Its standard input and output are pipes of the
// test; nothing else of the test's is open in it.
class WorkerProcess {
 public:
  WorkerProcess(const std::string &program, const std::vector<std::string> &args) {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) {
      ADD_FAILURE() << "pipe";
      return;
    }
    std::vector<std::string> all = {program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &a : all) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      for (int fd = 3; fd < 1024; ++fd) ::close(fd);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    toWorker_ = in[1];
    fromWorker_ = out[0];
  }
  ~WorkerProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      (void)wait();
    }
    if (toWorker_ >= 0) ::close(toWorker_);
    if (fromWorker_ >= 0) ::close(fromWorker_);
  }
  WorkerProcess(const WorkerProcess &) = delete;
  WorkerProcess &operator=(const WorkerProcess &) = delete;

  // The next line the worker writes ("" when it ended without one).
  std::string readLine() {
    std::string line;
    char c;
    while (::read(fromWorker_, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }

  // The exit status, or 128 + the signal that ended the worker.
  int wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  void kill() { ::kill(pid_, SIGKILL); }

  // Ends the worker's standard input.
  void closeInput() {
    if (toWorker_ >= 0) ::close(toWorker_);
    toWorker_ = -1;
  }

  // One byte to the worker's standard input.
  void send() { (void)!::write(toWorker_, "g", 1); }

 private:
  pid_t pid_ = -1;
  int toWorker_ = -1;
  int fromWorker_ = -1;
};

}  // namespace tablekit::testing
