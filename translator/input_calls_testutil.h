// For tests: input calls (input_calls.h) that fail on demand, as a failing
// disk does. Before each call on the stream, `fails` is asked; a call it
// answers true for fails as the C library reports a failure: a read returns
// part of the bytes asked for and leaves the stream in error, a byte read
// returns EOF in error, a repositioning returns -1; errno is EIO. Installed
// for the object's lifetime; the C library's calls are put back after.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdio>

#include "input_calls.h"

namespace remitex::testing {

class FaultyInput {
 public:
  using Decide = bool (*)();

  explicit FaultyInput(Decide fails) {
    decide() = fails;
    failed() = false;
    InputCalls &calls = inputCalls();
    calls.read = [](void *buffer, std::size_t size, std::size_t count, FILE *stream) -> std::size_t {
      return stdioInputCalls().read(buffer, size, fail() ? count / 2 : count, stream);
    };
    calls.getByte = [](FILE *stream) { return fail() ? EOF : stdioInputCalls().getByte(stream); };
    calls.seek = [](FILE *stream, long offset, int whence) {
      return fail() ? -1 : stdioInputCalls().seek(stream, offset, whence);
    };
    calls.getPosition = [](FILE *stream, fpos_t *position) {
      return fail() ? -1 : stdioInputCalls().getPosition(stream, position);
    };
    calls.setPosition = [](FILE *stream, const fpos_t *position) {
      return fail() ? -1 : stdioInputCalls().setPosition(stream, position);
    };
    calls.failed = [](FILE *stream) { return failed() ? 1 : stdioInputCalls().failed(stream); };
  }
  ~FaultyInput() { inputCalls() = stdioInputCalls(); }
  FaultyInput(const FaultyInput &) = delete;
  FaultyInput &operator=(const FaultyInput &) = delete;

  // Whether a call failed since this was installed.
  static bool &failed() {
    static bool value = false;
    return value;
  }

 private:
  static Decide &decide() {
    static Decide value = nullptr;
    return value;
  }
  static bool fail() {
    if (decide() == nullptr || !decide()()) return false;
    failed() = true;
    errno = EIO;
    return true;
  }
};

}  // namespace remitex::testing
