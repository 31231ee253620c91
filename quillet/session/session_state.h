#pragma once
// Whether the user's own session is in front and unlocked, as the listener threads read it:
// one word, written by the session watch alone. Bit 0 is set while the session is active and
// unlocked; the bits above count how often it closed (locked, or left for another session).
// A listener that wakes after a lock and an unlock sees the count moved although the session
// is open again, so the keys held at the lock still go up.

#include <atomic>
#include <cstdint>

namespace quillet::session {

class SessionState {
  public:
    static constexpr std::uint32_t OPEN_BIT = 1;
    static constexpr std::uint32_t ONE_CLOSING = 2;

    static bool is_open(std::uint32_t word) noexcept { return (word & OPEN_BIT) != 0; }

    std::uint32_t load() const noexcept { return word_.load(std::memory_order_acquire); }

    // Called by the one writer. Returns whether the word changed.
    bool set_open(bool open) noexcept {
        const std::uint32_t word = load();
        if (is_open(word) == open) return false;
        const std::uint32_t next = open ? word | OPEN_BIT : (word & ~OPEN_BIT) + ONE_CLOSING;
        word_.store(next, std::memory_order_release);
        return true;
    }

  private:
    std::atomic<std::uint32_t> word_{OPEN_BIT};
};

} // namespace quillet::session
