/*
 * Tests debug_line: each text becomes exactly one line with CR and LF written as the escapes \r
 * and \n, checked through DiagCapture and, in the second test, on standard output with a "DEBUG: "
 * prefix.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "common/diag.hpp"

namespace ravelo {
namespace {

TEST(DebugLine, EveryTextStaysOneLine) {
  struct Case {
    std::string text;
    std::string line;
  };
  const Case cases[] = {
      {"Registered Ctrl+Alt+P", "Registered Ctrl+Alt+P"},
      {"Sending request to OpenAI model: gpt\n4o", "Sending request to OpenAI model: gpt\\n4o"},
      {"a\r\nb", "a\\r\\nb"},
      {"", ""},
  };
  for (const Case& c : cases) {
    DiagCapture capture;
    // The empty text still yields one empty line.
    debug_line(c.text);
    EXPECT_EQ(capture.lines(), std::vector<std::string>{c.line}) << c.text;
  }
}

TEST(DebugLine, GoesToStandardOutputWithItsPrefix) {
  testing::internal::CaptureStdout();
  debug_line("one\ntwo");
  debug_line("three");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "DEBUG: one\\ntwo\nDEBUG: three\n");
}

}  // namespace
}  // namespace ravelo
