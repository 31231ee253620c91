#pragma once
// The queue of tasks for the main thread. Tasks run in the order they were posted, from one
// GLib source on the default main context, so they run while the loop runs (also tasks posted
// before it started). After `close` nothing runs any more: queued tasks are dropped and new
// ones refused, so a thread waiting for one is released with an error instead of hanging.

#include "platform/result.h"

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace platform::desktop::detail {

class MainThread : public std::enable_shared_from_this<MainThread> {
  public:
    // The calling thread becomes the main thread.
    MainThread();

    bool is_current() const noexcept { return std::this_thread::get_id() == thread_; }
    // False when the queue is closed.
    bool post(std::function<void()> task);
    Result<void> run_and_wait(std::function<void()> task);
    void close();

  private:
    static int drain(void* self);
    void run_queued();

    std::thread::id thread_;
    std::mutex mutex_;
    std::deque<std::function<void()>> tasks_;
    bool scheduled_ = false;
    bool closed_ = false;
};

} // namespace platform::desktop::detail
