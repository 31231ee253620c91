#pragma once
// The command thread: the page's calls run here one at a time, in the order they arrived,
// never on the main thread (a slow command must not freeze the windows).

#include "platform/desktop/command.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace platform::desktop::detail {

class CommandChannel {
  public:
    explicit CommandChannel(std::function<void(Invocation&)> dispatch);
    ~CommandChannel();
    CommandChannel(const CommandChannel&) = delete;
    CommandChannel& operator=(const CommandChannel&) = delete;

    void start();
    // Lets the running call finish and drops the queued ones; joins the thread.
    void stop();
    void submit(Invocation call);

  private:
    void run();

    std::function<void(Invocation&)> dispatch_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Invocation> queue_;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace platform::desktop::detail
