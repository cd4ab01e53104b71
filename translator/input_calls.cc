// The C library's stream calls as the run's input calls (input_calls.h).
#include "input_calls.h"

namespace remitex {
namespace {

// The entries follow InputCalls' order. getByte uses getc_unlocked, which takes no stream lock on
// each byte.
const InputCalls kStdio = {
    [](void *buffer, std::size_t size, std::size_t count, FILE *stream) {
      return std::fread(buffer, size, count, stream);
    },
    [](FILE *stream) { return getc_unlocked(stream); },
    [](FILE *stream, long offset, int whence) { return std::fseek(stream, offset, whence); },
    [](FILE *stream, fpos_t *position) { return std::fgetpos(stream, position); },
    [](FILE *stream, const fpos_t *position) { return std::fsetpos(stream, position); },
    [](FILE *stream) { return std::ferror(stream); },
};

// The mutable table that inputCalls() hands out. It starts as a copy of kStdio and is restored by
// assigning stdioInputCalls() back.
InputCalls calls = kStdio;

}  // namespace

InputCalls &inputCalls() { return calls; }
const InputCalls &stdioInputCalls() { return kStdio; }

}  // namespace remitex
