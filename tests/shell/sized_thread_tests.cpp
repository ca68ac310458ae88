#include <pthread.h>

#include <cstring>
#include <limits>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "shell/sized_thread.hpp"

namespace ravelo {
namespace {

TEST(SizedThread, RunsTheBodyOnANamedThreadWithTheStackAskedForAndWaits) {
  // 12 MiB is above the usual default, so an ignored size shows. (The C
  // library may hand out a larger cached stack, so only the lower bound holds.)
  for (std::size_t stack : {std::size_t{8} << 20, std::size_t{12} << 20}) {
    std::size_t seen_stack = 0;
    char name[16] = {};
    std::thread::id body_thread;
    bool ended = false;

    auto ran = run_on_sized_thread(stack, "gen-context", [&] {
      pthread_attr_t attr;
      ASSERT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
      pthread_attr_getstacksize(&attr, &seen_stack);
      pthread_attr_destroy(&attr);
      pthread_getname_np(pthread_self(), name, sizeof name);
      body_thread = std::this_thread::get_id();
      ended = true;
    });

    ASSERT_TRUE(ran.has_value());
    EXPECT_TRUE(ended);  // joined before returning
    EXPECT_NE(body_thread, std::this_thread::get_id());
    EXPECT_GE(seen_stack, stack);
    EXPECT_STREQ(name, "gen-context");
  }
}

TEST(SizedThread, ABodyThatThrowsIsReportedNotFatal) {
  auto ran = run_on_sized_thread(1 << 20, "t", [] { throw std::runtime_error("manifest broke"); });
  ASSERT_FALSE(ran.has_value());
  EXPECT_EQ(ran.error().kind, SizedThreadError::Kind::BodyFailed);
}

TEST(SizedThread, AThreadThatCannotBeCreatedGivesTheSystemError) {
  bool ran_body = false;
  // No system maps a stack of half the address space.
  auto ran = run_on_sized_thread(std::numeric_limits<std::size_t>::max() / 2, "t", [&] { ran_body = true; });
  ASSERT_FALSE(ran.has_value());
  EXPECT_EQ(ran.error().kind, SizedThreadError::Kind::CannotCreate);
  EXPECT_FALSE(ran.error().description.empty());
  EXPECT_FALSE(ran_body);
}

}  // namespace
}  // namespace ravelo
