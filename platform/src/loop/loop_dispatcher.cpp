/*
 * Queues jobs from any thread under one mutex and runs them on the loop thread from a GLib source.
 * enqueue adds that source when there is none, and drain takes one job at a time until the queue
 * is empty, then clears drain_source_ under the same lock that saw it empty, so the next job adds
 * a new source. end sets ended_ and takes the queue and the end hooks in one step; later jobs are
 * refused, and a later at_end runs its hook at once on the calling thread.
 */
#include "loop_dispatcher.hpp"

#include <glib.h>

#include <cstdio>
#include <utility>

namespace shell_platform::gtk {

LoopDispatcher::LoopDispatcher() : loop_thread_(std::this_thread::get_id()) {}

LoopDispatcher::~LoopDispatcher() {
  if (drain_source_ != 0) g_source_remove(drain_source_);
}

bool LoopDispatcher::ended() const {
  std::lock_guard lock(mutex_);
  return ended_;
}

bool LoopDispatcher::settled() const {
  std::lock_guard lock(mutex_);
  return queue_.empty() && !running_ && !ended_;
}

void LoopDispatcher::post(std::function<void()> task) {
  (void)enqueue(Job{std::move(task), {}});
}

void LoopDispatcher::run_or_post(std::function<void()> task) {
  if (on_loop_thread()) {
    task();
  } else {
    post(std::move(task));
  }
}

bool LoopDispatcher::enqueue(Job job) {
  std::lock_guard lock(mutex_);
  if (ended_) return false;
  queue_.push_back(std::move(job));
  if (drain_source_ == 0) {
    // Default priority puts jobs level with ordinary events; the usual idle priority would let a
    // busy loop hold them back.
    drain_source_ = g_idle_add_full(G_PRIORITY_DEFAULT, &LoopDispatcher::drain, this, nullptr);
  }
  return true;
}

int LoopDispatcher::drain(void* self_pointer) {
  auto* self = static_cast<LoopDispatcher*>(self_pointer);
  for (;;) {
    // Declared ahead of both locks, so its captures are destroyed with the mutex free.
    Job job;
    {
      std::lock_guard lock(self->mutex_);
      if (self->queue_.empty() || self->ended_) {
        self->drain_source_ = 0;
        return G_SOURCE_REMOVE;
      }
      job = std::move(self->queue_.front());
      self->queue_.pop_front();
      self->running_ = true;
    }
    try {
      job.run();
    } catch (const std::exception& error) {
      std::fprintf(stderr, "a task on the event loop failed: %s\n", error.what());
    }
    std::lock_guard lock(self->mutex_);
    self->running_ = false;
  }
}

LoopDispatcher::EndHook::EndHook(EndHook&& other) noexcept
    : dispatcher_(std::exchange(other.dispatcher_, nullptr)), id_(other.id_) {}

LoopDispatcher::EndHook& LoopDispatcher::EndHook::operator=(EndHook&& other) noexcept {
  if (this != &other) {
    if (dispatcher_ != nullptr) dispatcher_->drop_end_hook(id_);
    dispatcher_ = std::exchange(other.dispatcher_, nullptr);
    id_ = other.id_;
  }
  return *this;
}

LoopDispatcher::EndHook::~EndHook() {
  if (dispatcher_ != nullptr) dispatcher_->drop_end_hook(id_);
}

LoopDispatcher::EndHook LoopDispatcher::at_end(std::function<void()> hook) {
  {
    std::lock_guard lock(mutex_);
    if (!ended_) {
      const std::uint64_t id = next_end_hook_++;
      end_hooks_.emplace(id, std::move(hook));
      return EndHook(this, id);
    }
  }
  hook();
  return {};
}

void LoopDispatcher::drop_end_hook(std::uint64_t id) {
  // Locals are destroyed in reverse order, so this must stay above the lock.
  std::function<void()> dropped;  // destroyed outside the lock
  std::lock_guard lock(mutex_);
  auto found = end_hooks_.find(id);
  if (found == end_hooks_.end()) return;
  dropped = std::move(found->second);
  end_hooks_.erase(found);
}

void LoopDispatcher::end() {
  std::deque<Job> abandoned;
  std::map<std::uint64_t, std::function<void()>> hooks;
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
    abandoned.swap(queue_);
    hooks.swap(end_hooks_);
  }
  // Run without the lock, so these callbacks may call back into the dispatcher.
  for (auto& job : abandoned) {
    if (job.abandon) job.abandon();
  }
  for (auto& [id, hook] : hooks) hook();
}

}  // namespace shell_platform::gtk
