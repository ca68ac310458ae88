#include <gtest/gtest.h>

#include <cstdlib>

// The tests talk to servers on 127.0.0.1; a proxy set for the machine must
// not stand in between unless a test puts one there itself.
int main(int argc, char** argv) {
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                           "no_proxy", "NO_PROXY"}) {
    ::unsetenv(name);
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
