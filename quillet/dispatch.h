#pragma once
// The platform-neutral part of the listener thread: its per-thread state (which physical keys
// are down, and the callback) and the dispatch of one key transition. The event sources (on
// Linux the XInput 2 raw-event loop and the kernel's input devices, on Windows the Win32
// low-level hook) turn their events into a scan code with the extended flag and call
// `dispatch_key_event`.

#include "quillet/listener.h"
#include "quillet/session/session_state.h"

#include <cstdint>
#include <optional>

namespace quillet {

// Puts a fresh state (all 512 keys released, the callback) into this thread's slot, destroying
// any earlier one. With a session state, keys reach the callback only while the session is
// open and has not changed since the source last took the change (`take_session_change`);
// without one, always. The session state outlives the thread's state.
void install_listener_state(KeyCallback callback, const session::SessionState* session = nullptr);

// Removes this thread's state (used by tests that reuse a thread).
void remove_listener_state() noexcept;

// One key transition as the event source reports it. `index` is extended × 256 + scan.
// Accepts a down only for a released key and an up only for a pressed one, then calls the
// callback. Does nothing when this thread has no state or the pair names no key.
// A failure in the callback, or a nested call from inside it, ends the process.
void dispatch_key_event(std::uint8_t scan, bool extended, bool down, std::uint16_t index,
                        bool up) noexcept;

// What changed in the session since the source last looked: whether it closed meanwhile (every
// key held then has gone up through the callback) and whether it is open now.
struct SessionChange {
    bool closed;
    bool open;
};
// Called by the event source when it wakes; nothing when the session has not changed (or the
// thread follows no session). Reads one atomic when nothing changed.
std::optional<SessionChange> take_session_change() noexcept;
// Whether an auto-repeat of a key the pressed table holds released counts as its press: true
// from the start until the session first closes, false from then on, so that only a real
// press is heard after a lock or a seat switch.
bool repeat_counts_as_press() noexcept;
// Whether the session was open when the source last took its state (true without a session).
bool session_taken_open() noexcept;

// The rules of the Win32 hook procedure, kept here so they are shared and testable: only the
// four key messages are examined, scan code 0 is ignored, the direction comes from the message
// identifier alone. Examines one event and dispatches it when it qualifies.
inline constexpr std::uint32_t WM_KEYDOWN_ID = 0x100;
inline constexpr std::uint32_t WM_KEYUP_ID = 0x101;
inline constexpr std::uint32_t WM_SYSKEYDOWN_ID = 0x104;
inline constexpr std::uint32_t WM_SYSKEYUP_ID = 0x105;
void handle_hook_event(std::uint32_t message, std::uint32_t scan_code,
                       std::uint32_t flags) noexcept;

} // namespace quillet
