// Test support: a forked child process that the test drives through pipes.
// A child starts with none of the parent's open files.
#pragma once

#ifdef TK_BUILDING_ENGINE
#error "test support: for test programs only"
#endif

#include <gtest/gtest.h>

#include <functional>

#include <sys/wait.h>
#include <unistd.h>

namespace tablekit::testing {

// A child process running body(channel), which returns its exit status. The
// test and the child hand single bytes to each other to take turns; nothing
// waits by sleeping.
class Child {
 public:
  class Channel {
   public:
    Channel(int in, int out) : in_(in), out_(out) {}
    void send(char c) const { (void)!::write(out_, &c, 1); }
    // The next byte from the other side; 0 when it has gone away.
    char receive() const {
      char c = 0;
      return ::read(in_, &c, 1) == 1 ? c : 0;
    }

   private:
    int in_, out_;
  };

  explicit Child(const std::function<int(const Channel &)> &body) {
    int toChild[2], toParent[2];
    if (::pipe(toChild) != 0 || ::pipe(toParent) != 0) {
      ADD_FAILURE() << "pipe";
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      // The child keeps none of the parent's files: an inherited handle
      // would keep the parent's locks and share markers alive after the
      // parent closed its own.
      for (int fd = 3; fd < 1024; ++fd) {
        if (fd != toChild[0] && fd != toParent[1]) ::close(fd);
      }
      const int status = body(Channel(toChild[0], toParent[1]));
      ::_exit(status);  // no test-framework exit handlers in the child
    }
    ::close(toChild[0]);
    ::close(toParent[1]);
    channel_ = Channel(toParent[0], toChild[1]);
    in_ = toParent[0];
    out_ = toChild[1];
  }
  ~Child() { (void)wait(); }
  Child(const Child &) = delete;
  Child &operator=(const Child &) = delete;

  const Channel &channel() const { return channel_; }
  void send(char c) const { channel_.send(c); }
  char receive() const { return channel_.receive(); }

  // The child's exit status (-1 when it did not exit normally).
  int wait() {
    if (pid_ <= 0) return -1;
    if (out_ >= 0) ::close(out_);
    out_ = -1;
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    if (in_ >= 0) ::close(in_);
    in_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  Channel channel_{-1, -1};
  int in_ = -1, out_ = -1;
};

}  // namespace tablekit::testing
