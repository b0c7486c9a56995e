// Work handed to the event loop thread from other threads, and what those
// threads get once the loop has ended.
#include "loop_dispatcher.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using shell_platform::Error;
using shell_platform::Result;
using shell_platform::gtk::LoopDispatcher;

// A GLib main loop on the test's thread, which becomes the loop thread.
class LoopDispatcherTest : public ::testing::Test {
 protected:
  // Iterates without blocking: the condition may turn true on another
  // thread after the loop's last event.
  void run_until(const std::function<bool()>& done) {
    while (!done()) {
      if (!g_main_context_iteration(nullptr, FALSE))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  LoopDispatcher loop;
};

TEST_F(LoopDispatcherTest, CallsFromWorkersRunOnTheLoopThreadInOrder) {
  const auto loop_thread = std::this_thread::get_id();
  std::vector<int> order;
  std::atomic<int> finished = 0;
  std::vector<std::thread> workers;
  for (int worker = 0; worker < 4; ++worker) {
    workers.emplace_back([&, worker] {
      for (int step = 0; step < 50; ++step) {
        auto answer = loop.call<int>([&]() -> Result<int> {
          EXPECT_EQ(std::this_thread::get_id(), loop_thread);
          EXPECT_TRUE(loop.on_loop_thread());
          order.push_back(worker * 100 + step);
          return step;
        });
        EXPECT_TRUE(answer.ok());
        EXPECT_EQ(answer.value(), step);
      }
      ++finished;
    });
  }
  run_until([&] { return finished == 4; });
  for (auto& worker : workers) worker.join();
  ASSERT_EQ(order.size(), 200u);
  // Each worker's calls keep their order.
  for (int worker = 0; worker < 4; ++worker) {
    int last = -1;
    for (int entry : order) {
      if (entry / 100 != worker) continue;
      EXPECT_GT(entry % 100, last);
      last = entry % 100;
    }
  }
}

TEST_F(LoopDispatcherTest, OnTheLoopThreadCallsRunInlineAndPostsRunLater) {
  bool ran = false;
  auto answer = loop.call<void>([&]() -> Result<void> {
    ran = true;
    return {};
  });
  EXPECT_TRUE(answer.ok());
  EXPECT_TRUE(ran);

  std::vector<std::string> seen;
  loop.post([&] { seen.push_back("posted"); });
  loop.run_or_post([&] { seen.push_back("inline"); });
  EXPECT_EQ(seen, std::vector<std::string>{"inline"});
  run_until([&] { return seen.size() == 2; });
  EXPECT_EQ(seen, (std::vector<std::string>{"inline", "posted"}));
}

TEST_F(LoopDispatcherTest, AFailingTaskAnswersItsMessage) {
  std::string message;  // read only once the worker has been joined
  std::atomic<bool> answered = false;
  std::thread worker([&] {
    auto answer = loop.call<int>([]() -> Result<int> { throw std::runtime_error("broken"); });
    message = answer.ok() ? "answered" : answer.error().message;
    answered = true;
  });
  run_until([&] { return answered.load(); });
  worker.join();
  EXPECT_EQ(message, "broken");
}

TEST_F(LoopDispatcherTest, WhenTheLoopEndsWaitingAndLaterCallersGetAnErrorInsteadOfHanging) {
  std::atomic<bool> ended_hook = false;
  const auto end_hook = loop.at_end([&] { ended_hook = true; });
  std::atomic<int> waiting = 0;
  std::vector<std::string> answers(3);
  std::vector<std::thread> workers;
  for (int worker = 0; worker < 3; ++worker) {
    workers.emplace_back([&, worker] {
      ++waiting;
      auto answer = loop.call<int>([]() -> Result<int> { return 1; });
      answers[static_cast<std::size_t>(worker)] = answer.ok() ? "answered" : answer.error().message;
    });
  }
  // The loop never iterates again: the queued calls are abandoned.
  while (waiting < 3) std::this_thread::yield();
  loop.end();
  for (auto& worker : workers) worker.join();
  for (const auto& answer : answers) {
    // A call may have been queued before the end (abandoned) or after it (refused).
    EXPECT_EQ(answer, "the event loop has ended");
  }
  EXPECT_TRUE(ended_hook);

  std::string late;
  std::thread([&] {
    auto answer = loop.call<int>([]() -> Result<int> { return 1; });
    late = answer.ok() ? "answered" : answer.error().message;
  }).join();
  EXPECT_EQ(late, "the event loop has ended");
  EXPECT_FALSE(loop.call<int>([]() -> Result<int> { return 1; }).ok()) << "inline calls fail too";
  bool hook_after_end = false;
  (void)loop.at_end([&] { hook_after_end = true; });
  EXPECT_TRUE(hook_after_end);
  loop.post([] { FAIL() << "nothing runs after the end"; });
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

// Each dialog registers a hook for the case that the loop ends before the
// answer; once answered, its registration goes and takes the hook with it.
TEST_F(LoopDispatcherTest, EndHooksWhoseRegistrationWasDroppedDoNotRun) {
  std::vector<std::string> ran;
  {
    const auto answered = loop.at_end([&] { ran.push_back("answered"); });
  }
  auto kept = loop.at_end([&] { ran.push_back("kept"); });
  auto moved = std::move(kept);
  auto replaced = loop.at_end([&] { ran.push_back("replaced"); });
  replaced = loop.at_end([&] { ran.push_back("replacement"); });
  loop.end();
  EXPECT_EQ(ran, (std::vector<std::string>{"kept", "replacement"}));
}

}  // namespace
