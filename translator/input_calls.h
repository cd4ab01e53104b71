// The stream calls through which a run reads the interchange, in one table.
// The defaults are the C library's; a test may replace an entry (and must
// put it back) to make a read or a repositioning fail, as a failing disk
// would.
#pragma once

#include <cstddef>
#include <cstdio>

namespace remitex {

struct InputCalls {
  std::size_t (*read)(void *buffer, std::size_t size, std::size_t count, FILE *stream);
  int (*getByte)(FILE *stream);  // EOF at the end of the input or on an error
  int (*seek)(FILE *stream, long offset, int whence);
  int (*getPosition)(FILE *stream, fpos_t *position);
  int (*setPosition)(FILE *stream, const fpos_t *position);
  // Non-zero once a call on the stream failed (rather than found its end).
  int (*failed)(FILE *stream);
};

// The table in force.
InputCalls &inputCalls();
// The C library's calls, to restore from.
const InputCalls &stdioInputCalls();

}  // namespace remitex
