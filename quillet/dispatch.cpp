#include "quillet/dispatch.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>

namespace quillet {
namespace {

using session::SessionState;

struct ListenerState {
    std::array<bool, 512> pressed{};
    KeyCallback callback;
    bool borrowed = false; // true while one event is being handled, callback included
    const SessionState* session = nullptr;
    std::uint32_t session_word = SessionState::OPEN_BIT; // as the source last took it
    // A repeat is taken for a press until the session first closes: a key held since before
    // the listener started is heard at its next repeat, but one held on a locked screen or
    // through a seat switch is not.
    bool repeat_is_press = true;
};

thread_local std::unique_ptr<ListenerState> listener_state;

[[noreturn]] void fail(const char* what) noexcept {
    std::fprintf(stderr, "keyboard listener: %s\n", what);
    std::fflush(stderr);
    std::abort();
}

void call_back(ListenerState& state, KeyEventKind kind, KeyCode code) noexcept {
    try {
        state.callback(kind, code);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "keyboard listener: key callback failed: %s\n", e.what());
        fail("a failure escaped the key callback");
    } catch (...) {
        fail("a failure escaped the key callback");
    }
}

// A key passes while the session is open as the source last took it. A change the source has
// not taken yet holds keys back too: it may be a lock and an unlock in quick succession, after
// which the keys held at the lock must go up first.
bool session_lets_keys_through(const ListenerState& state) noexcept {
    if (state.session == nullptr) return true;
    const std::uint32_t word = state.session->load();
    return word == state.session_word && SessionState::is_open(word);
}

} // namespace

void install_listener_state(KeyCallback callback, const SessionState* session) {
    auto state = std::make_unique<ListenerState>();
    state->callback = std::move(callback);
    state->session = session;
    if (session != nullptr) {
        state->session_word = session->load();
        state->repeat_is_press = state->session_word == SessionState::UNKNOWN_AT_START ||
                                 SessionState::is_open(state->session_word);
    }
    listener_state = std::move(state);
}

void remove_listener_state() noexcept {
    listener_state.reset();
}

void dispatch_key_event(std::uint8_t scan, bool extended, bool down, std::uint16_t index,
                        bool up) noexcept {
    ListenerState* state = listener_state.get();
    if (state == nullptr) return;
    if (state->borrowed) fail("key event delivered while the previous one is still handled");
    if (!session_lets_keys_through(*state)) return;
    state->borrowed = true;

    const KeyCode code = keycode_from_scancode(scan, extended);
    if (code != NO_KEY && index < state->pressed.size()) {
        bool& pressed = state->pressed[index];
        std::optional<KeyEventKind> kind;
        if (down && !pressed) {
            pressed = true;
            kind = KeyEventKind::Down;
        } else if (up && pressed) {
            pressed = false;
            kind = KeyEventKind::Up;
        }
        if (kind) call_back(*state, *kind, code);
    }
    state->borrowed = false;
}

std::optional<SessionChange> take_session_change() noexcept {
    ListenerState* state = listener_state.get();
    if (state == nullptr || state->session == nullptr) return std::nullopt;
    const std::uint32_t word = state->session->load();
    if (word == state->session_word) return std::nullopt;
    if (state->borrowed) fail("session change taken while a key event is handled");
    const std::uint32_t open_bit = SessionState::OPEN_BIT;
    const bool closed = (word & ~open_bit) != (state->session_word & ~open_bit);
    state->session_word = word;
    if (closed) {
        state->repeat_is_press = false;
        state->borrowed = true;
        for (std::size_t index = 0; index < state->pressed.size(); ++index) {
            if (!state->pressed[index]) continue;
            state->pressed[index] = false;
            const KeyCode code =
                keycode_from_scancode(static_cast<std::uint8_t>(index & 0xFF), index >= 256);
            if (code != NO_KEY) call_back(*state, KeyEventKind::Up, code);
        }
        state->borrowed = false;
    }
    return SessionChange{closed, SessionState::is_open(word)};
}

bool repeat_counts_as_press() noexcept {
    const ListenerState* state = listener_state.get();
    return state != nullptr && state->repeat_is_press;
}

bool session_taken_open() noexcept {
    const ListenerState* state = listener_state.get();
    return state == nullptr || state->session == nullptr ||
           SessionState::is_open(state->session_word);
}

void handle_hook_event(std::uint32_t message, std::uint32_t scan_code,
                       std::uint32_t flags) noexcept {
    // Bit 2 separates the plain from the system messages; bit 0 separates down from up.
    const bool is_key_message = (message & ~0x5u) == WM_KEYDOWN_ID;
    if (!is_key_message) return;
    const bool down = (message & ~0x4u) == WM_KEYDOWN_ID;
    const bool up = (message & ~0x4u) == WM_KEYUP_ID;
    const auto scan = static_cast<std::uint8_t>(scan_code & 0xFF);
    const bool extended = (flags & 0x1u) != 0;
    if (scan == 0) return;
    const auto index = static_cast<std::uint16_t>((extended ? 256 : 0) + scan);
    dispatch_key_event(scan, extended, down, index, up);
}

std::string_view listener_error_message(ListenerError error) noexcept {
    switch (error) {
    case ListenerError::PermissionDenied:
        return "keyboard listening permission not granted";
    case ListenerError::InstallFailed:
        return "could not install the keyboard listener";
    case ListenerError::Unsupported:
        return "keyboard listening is not supported on this OS";
    }
    return "could not install the keyboard listener";
}

} // namespace quillet
