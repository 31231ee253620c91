#pragma once
// An unbounded channel of empty messages with many senders and one receiver: it wakes the
// audio thread while its stream is paused. Since the messages carry nothing, the queue is a
// count. The receiver learns when every sender is gone.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

namespace core::audio {

namespace detail {
struct WakeState {
    std::mutex mutex;
    std::condition_variable changed;
    std::uint64_t pending = 0;
    std::size_t senders = 0;
};
} // namespace detail

class WakeSender {
  public:
    explicit WakeSender(std::shared_ptr<detail::WakeState> state);
    WakeSender(const WakeSender& other);
    WakeSender(WakeSender&& other) noexcept : state_(std::move(other.state_)) {}
    WakeSender& operator=(WakeSender other) noexcept {
        std::swap(state_, other.state_);
        return *this;
    }
    ~WakeSender();

    // Queues one message; never blocks for longer than a counter update. A message sent
    // after the receiver is gone is dropped.
    void send() const noexcept;

  private:
    std::shared_ptr<detail::WakeState> state_;
};

enum class WakeResult { Timeout, Message, Disconnected };

class WakeReceiver {
  public:
    explicit WakeReceiver(std::shared_ptr<detail::WakeState> state) : state_(std::move(state)) {}

    // Takes one message if one is queued or arrives within the timeout. Queued messages are
    // taken before the end of every sender is reported.
    WakeResult wait_for(std::chrono::steady_clock::duration timeout);
    // Takes every queued message without waiting.
    void drain();

  private:
    std::shared_ptr<detail::WakeState> state_;
};

std::pair<WakeSender, WakeReceiver> make_wake_channel();

} // namespace core::audio
