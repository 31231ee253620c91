#pragma once
// Whether the user's own session is in front and unlocked, as the listener threads read it:
// one word, written by the session watch alone. Bit 0 is set while the session is active and
// unlocked; the bits above count how often it closed (locked, left for another session, or the
// login manager lost). A listener that wakes after a lock and an unlock sees the count moved
// although the session is open again, so the keys held at the lock still go up.
//
// The word starts closed with nothing counted: the state is not known yet, and keys are
// silent until the login manager has answered. The first state it tells counts as a closing
// when it is closed, so that a key held on a locked screen is not taken for one held since
// the start.

#include <atomic>
#include <cstdint>

namespace quillet::session {

class SessionState {
  public:
    static constexpr std::uint32_t OPEN_BIT = 1;
    static constexpr std::uint32_t ONE_CLOSING = 2;
    // The word before anything is known.
    static constexpr std::uint32_t UNKNOWN_AT_START = 0;

    static bool is_open(std::uint32_t word) noexcept { return (word & OPEN_BIT) != 0; }

    std::uint32_t load() const noexcept { return word_.load(std::memory_order_acquire); }

    // Called by the one writer with what the login manager tells (or, when there is none, with
    // true for good). Returns whether the word changed.
    bool set_open(bool open) noexcept {
        const bool first = !known_;
        known_ = true;
        const std::uint32_t word = load();
        if (is_open(word) == open) {
            if (open || !first) return false;
            store(word + ONE_CLOSING);
            return true;
        }
        store(open ? word | OPEN_BIT : (word & ~OPEN_BIT) + ONE_CLOSING);
        return true;
    }

    // Called by the one writer when the state can no longer be told (the login manager or the
    // bus is gone, or does not answer): closed, as when locked.
    bool set_unknown() noexcept {
        const std::uint32_t word = load();
        if (!is_open(word)) return false;
        store((word & ~OPEN_BIT) + ONE_CLOSING);
        return true;
    }

  private:
    void store(std::uint32_t word) noexcept { word_.store(word, std::memory_order_release); }

    std::atomic<std::uint32_t> word_{UNKNOWN_AT_START};
    bool known_ = false; // the writer's own
};

} // namespace quillet::session
