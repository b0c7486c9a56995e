// Carries work from any thread to the event loop thread.
//
// Jobs run in the order they were handed over. Once the loop has ended, queued
// jobs are abandoned (waiting callers get an error) and new ones are refused,
// so no thread ever waits for a loop that will not run again.
#pragma once

#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "rendezvous.hpp"
#include "shell_platform/result.hpp"

namespace shell_platform::gtk {

inline constexpr const char* kLoopEnded = "the event loop has ended";

class LoopDispatcher {
 public:
  // The calling thread becomes the loop thread.
  LoopDispatcher();
  ~LoopDispatcher();
  LoopDispatcher(const LoopDispatcher&) = delete;
  LoopDispatcher& operator=(const LoopDispatcher&) = delete;

  bool on_loop_thread() const { return std::this_thread::get_id() == loop_thread_; }
  bool ended() const;
  // No task is queued or running, and the loop has not ended: what the loop
  // thread has written is what a task run now would find.
  bool settled() const;

  // Runs `task` on the loop thread later. Dropped once the loop has ended.
  void post(std::function<void()> task);

  // Runs `task` inline on the loop thread, or later on it without waiting.
  void run_or_post(std::function<void()> task);

  // Runs `task` on the loop thread and waits for its answer; runs it inline
  // when called on the loop thread.
  template <class T>
  Result<T> call(const std::function<Result<T>()>& task) {
    if (on_loop_thread()) return ended() ? Result<T>(Error{kLoopEnded}) : guarded(task);
    auto answer = std::make_shared<Rendezvous<Result<T>>>();
    const bool queued = enqueue(Job{[answer, &task] { answer->deliver(guarded(task)); },
                                    [answer] { answer->deliver(Error{kLoopEnded}); }});
    if (!queued) return Error{kLoopEnded};
    return answer->wait();
  }

  // A hook registered with `at_end`. Dropping it before the loop ends takes
  // the hook back, so the hooks of waits that ended on their own do not pile
  // up for the life of the process. Must not outlive its dispatcher.
  class EndHook {
   public:
    EndHook() = default;
    EndHook(EndHook&& other) noexcept;
    EndHook& operator=(EndHook&& other) noexcept;
    EndHook(const EndHook&) = delete;
    EndHook& operator=(const EndHook&) = delete;
    ~EndHook();

   private:
    friend class LoopDispatcher;
    EndHook(LoopDispatcher* dispatcher, std::uint64_t id) : dispatcher_(dispatcher), id_(id) {}
    LoopDispatcher* dispatcher_ = nullptr;
    std::uint64_t id_ = 0;
  };

  // `hook` runs once when the loop ends (at once if it has ended already),
  // unless the returned registration has been dropped by then. Used to
  // release threads that wait on something other than a job.
  [[nodiscard]] EndHook at_end(std::function<void()> hook);

  // The loop has ended: abandons queued jobs and runs the end hooks.
  void end();

 private:
  struct Job {
    std::function<void()> run;
    std::function<void()> abandon;  // may be empty
  };

  template <class T>
  static Result<T> guarded(const std::function<Result<T>()>& task) {
    try {
      return task();
    } catch (const std::exception& error) {
      return Error{error.what()};
    }
  }

  bool enqueue(Job job);
  void drop_end_hook(std::uint64_t id);
  static int drain(void* self);

  const std::thread::id loop_thread_;
  mutable std::mutex mutex_;
  std::deque<Job> queue_;
  std::map<std::uint64_t, std::function<void()>> end_hooks_;
  std::uint64_t next_end_hook_ = 1;
  unsigned drain_source_ = 0;  // the idle source that will drain the queue, if any
  bool running_ = false;       // a queued task runs now
  bool ended_ = false;
};

}  // namespace shell_platform::gtk
