/*
 * Tests the main-thread dispatch against GLib's default main context, which each test drives
 * itself through the local pump_until. Worker threads queue tasks with post_to_main or wait on
 * them with run_on_main, and the tests check that tasks run on the main thread, keep each thread's
 * posting order, survive thrown exceptions and honour run_on_main's timeout. Nothing runs a queued
 * task until the test pumps the context, so every test pumps until a visible result appears.
 */
#include "platform/main_thread.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/diag.hpp"

namespace ravelo::platform {
namespace {

using namespace std::chrono_literals;

// Runs the default main context until done() or the deadline.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 5s) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // The 20 ms tick keeps the blocking iteration from sleeping without end while nothing is
  // pending, so done() and the deadline are checked at least every 20 ms.
  guint tick = g_timeout_add(
      20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  while (!done() && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
  // Removed here so the tick does not outlive this call and wake later pumps.
  g_source_remove(tick);
  return done();
}

TEST(MainThread, TheTestRunsOnTheMainThread) {
  EXPECT_TRUE(on_main_thread());
  bool worker_is_main = true;
  std::thread([&] { worker_is_main = on_main_thread(); }).join();
  EXPECT_FALSE(worker_is_main);
}

TEST(MainThread, PostsRunOnTheMainThreadInOrderOfPosting) {
  constexpr int THREADS = 4;
  constexpr int EACH = 300;
  struct Run {
    int thread;
    int seq;
    bool on_main;
  };
  std::vector<Run> runs;  // touched only on the main thread
  std::vector<std::thread> workers;
  for (int t = 0; t < THREADS; ++t) {
    workers.emplace_back([&runs, t] {
      for (int i = 0; i < EACH; ++i) {
        post_to_main([&runs, t, i] { runs.push_back({t, i, on_main_thread()}); });
      }
    });
  }
  for (auto& w : workers) w.join();
  ASSERT_TRUE(pump_until([&] { return runs.size() == THREADS * EACH; }));

  std::vector<int> next(THREADS, 0);
  // Only order within one thread is checked; threads may interleave freely. Each thread's entries
  // must read 0, 1, … 299 in turn, so a run seen as seq 5 after seq 3 fails.
  for (const Run& run : runs) {
    EXPECT_TRUE(run.on_main);
    EXPECT_EQ(run.seq, next[run.thread]) << "thread " << run.thread;
    next[run.thread] = run.seq + 1;
  }
}

TEST(MainThread, APostMadeWhileDrainingComesAfterWhatWasQueued) {
  std::vector<char> order;
  post_to_main([&] {
    order.push_back('a');
    // Queued behind 'b', which was already waiting when 'a' ran, so the order is a, b, c.
    post_to_main([&] { order.push_back('c'); });
  });
  post_to_main([&] { order.push_back('b'); });
  ASSERT_TRUE(pump_until([&] { return order.size() == 3; }));
  EXPECT_EQ(order, (std::vector<char>{'a', 'b', 'c'}));
}

TEST(MainThread, AThrowingPostIsReportedAndTheNextOnesStillRun) {
  DiagCapture capture;
  std::vector<int> ran;
  post_to_main([] { throw std::runtime_error("disk on fire"); });
  post_to_main([&] { ran.push_back(1); });
  post_to_main([] { throw 42; });
  post_to_main([&] { ran.push_back(2); });
  // Both tasks after a throw must still run, so waiting for two entries shows the queue went on.
  ASSERT_TRUE(pump_until([&] { return ran.size() == 2; }));
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
  EXPECT_EQ(capture.lines(), (std::vector<std::string>{
                                 "Dropped an exception from a main-thread task: disk on fire",
                                 "Dropped an exception from a main-thread task (not a std::exception)",
                             }));
}

TEST(MainThread, RunOnMainWaitsForTheResult) {
  // On the main thread itself it runs at once, without the loop.
  int inline_value = 0;
  EXPECT_TRUE(run_on_main([&] { inline_value = 7; }, 0ms));
  EXPECT_EQ(inline_value, 7);

  std::atomic<bool> worker_done = false;
  bool ran_on_main = false;
  bool returned = false;
  int seen_after_return = 0;
  std::thread worker([&] {
    int value = 0;  // a local of the waiting thread, written by the main thread
    returned = run_on_main(
        [&] {
          std::this_thread::sleep_for(30ms);
          value = 42;
          ran_on_main = on_main_thread();
        },
        2s);
    // Read only after run_on_main returned true, so 42 here shows the main thread's write was
    // complete before the wait ended.
    seen_after_return = value;
    worker_done = true;
  });
  EXPECT_TRUE(pump_until([&] { return worker_done.load(); }));
  worker.join();
  EXPECT_TRUE(returned);
  EXPECT_TRUE(ran_on_main);
  EXPECT_EQ(seen_after_return, 42);
}

TEST(MainThread, RunOnMainThatTimesOutNeverRuns) {
  std::atomic<bool> ran = false;
  bool returned = true;
  // The main loop is not running while the worker waits.
  std::thread([&] { returned = run_on_main([&] { ran = true; }, 50ms); }).join();
  EXPECT_FALSE(returned);

  bool marker = false;
  post_to_main([&] { marker = true; });
  // Tasks run in posting order, so once this later marker has run, any task queued earlier would
  // have run too; ran staying false shows the timed-out one was dropped.
  ASSERT_TRUE(pump_until([&] { return marker; }));
  EXPECT_FALSE(ran.load());
}

}  // namespace
}  // namespace ravelo::platform
