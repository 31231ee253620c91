/*
 * Senders and the receiver share one WakeState, whose mutex guards both the message count and the
 * sender count. Sending raises the first count and signals the condition that wait_for sleeps on.
 */
#include "core/audio/wake_channel.h"

namespace core::audio {

WakeSender::WakeSender(std::shared_ptr<detail::WakeState> state) : state_(std::move(state)) {
    std::lock_guard lock(state_->mutex);
    state_->senders += 1;
}

// Copying a moved-from sender gives another empty one, which is not counted.
WakeSender::WakeSender(const WakeSender& other) : state_(other.state_) {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->senders += 1;
}

WakeSender::~WakeSender() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->senders -= 1;
    // Without this signal a waiting receiver would notice the disconnection only at its timeout.
    if (state_->senders == 0) state_->changed.notify_all();
}

void WakeSender::send() const noexcept {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->pending += 1;
    state_->changed.notify_one();
}

WakeResult WakeReceiver::wait_for(std::chrono::steady_clock::duration timeout) {
    std::unique_lock lock(state_->mutex);
    // The condition is tested before sleeping too, so a message sent earlier is not missed.
    state_->changed.wait_for(lock, timeout,
                             [&] { return state_->pending > 0 || state_->senders == 0; });
    if (state_->pending > 0) {
        state_->pending -= 1;
        return WakeResult::Message;
    }
    return state_->senders == 0 ? WakeResult::Disconnected : WakeResult::Timeout;
}

void WakeReceiver::drain() {
    std::lock_guard lock(state_->mutex);
    state_->pending = 0;
}

std::pair<WakeSender, WakeReceiver> make_wake_channel() {
    auto state = std::make_shared<detail::WakeState>();
    return {WakeSender(state), WakeReceiver(state)};
}

} // namespace core::audio
