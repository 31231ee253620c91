#include "platform/desktop/command_channel.h"

#include <pthread.h>

#include <cstdio>
#include <exception>

namespace platform::desktop::detail {

CommandChannel::CommandChannel(std::function<void(Invocation&)> dispatch)
    : dispatch_(std::move(dispatch)) {}

CommandChannel::~CommandChannel() {
    stop();
}

void CommandChannel::start() {
    if (thread_.joinable()) return;
    thread_ = std::thread([this] { run(); });
    pthread_setname_np(thread_.native_handle(), "command");
}

void CommandChannel::stop() {
    std::deque<Invocation> dropped;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        dropped.swap(queue_);
    }
    wake_.notify_all();
    if (!thread_.joinable()) return;
    if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach(); // the last handle went away inside a command: the thread ends itself
    } else {
        thread_.join();
    }
}

void CommandChannel::submit(Invocation call) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return; // the reply goes away unanswered
        queue_.push_back(std::move(call));
    }
    wake_.notify_one();
}

void CommandChannel::run() {
    for (;;) {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (stopping_) return;
        Invocation call = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        try {
            dispatch_(call);
        } catch (const std::exception& e) {
            call.reply.reject("Command " + call.name + " failed: " + e.what());
        } catch (...) {
            call.reply.reject("Command " + call.name + " failed");
        }
    }
}

} // namespace platform::desktop::detail
