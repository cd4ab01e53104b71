// Test support: an engine context whose messages are captured instead of
// shown, and the platform table put back when it goes.
#pragma once

#ifdef TK_BUILDING_ENGINE
#error "test support: for test programs only"
#endif

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/foundation.h"
#include "platform/platform.h"
#include "testing/message_capture.h"

namespace tablekit::testing {

// The messages the reporter showed, instead of standard error.
inline std::vector<std::string> &shownMessages() { return MessageCapture::shown(); }

// A context (light unless asked for workers) whose messages are captured.
// Restores the whole platform table when it goes.
class Context {
 public:
  explicit Context(bool light = true) {
    EXPECT_EQ(0, code4initLow(&c4, 0, TK_HEADER_VERSION, sizeof(CODE4), light ? 1 : 0));
  }
  ~Context() {
    code4initUndo(&c4);
    platform::methods() = platform::defaultMethods();
  }
  Context(const Context &) = delete;
  Context &operator=(const Context &) = delete;

  // The last message shown, or "" when none was.
  static std::string lastMessage() { return shownMessages().empty() ? "" : shownMessages().back(); }

  MessageCapture capture_;  // made before the context, gone after it
  CODE4 c4;
};

// Whether a shown message holds these description lines, in this order.
inline bool hasLines(const std::string &message, const std::vector<std::string> &lines) {
  std::string joined;
  for (const std::string &line : lines) joined += line + "\r\n";
  return message.find(joined) != std::string::npos;
}

}  // namespace tablekit::testing
