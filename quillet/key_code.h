#pragma once
// Physical key codes shared by the whole program: 106 keys of a PC keyboard, named with the
// W3C UI Events `code` values, and the conversion from PC set-1 scan codes (the E0 prefix
// arriving as the extended flag). Pure constant tables; nothing here allocates.

#include <array>
#include <cstdint>
#include <string_view>

namespace quillet {

// 0..105 are the keys in keyboard order; NO_KEY is the result of a conversion that finds none.
using KeyCode = std::uint8_t;

inline constexpr KeyCode NO_KEY = 106;
inline constexpr std::size_t KEY_COUNT = 106;

enum class KeyEventKind : std::uint8_t { Down = 0, Up = 1 };

// The constant name of a key, for codes 0..105.
std::string_view key_name(KeyCode code) noexcept;

// The key that a scan code's low byte and the extended flag name, or NO_KEY.
KeyCode keycode_from_scancode(std::uint8_t scan, bool extended) noexcept;

// Every key code in ascending order, for walks over all keys.
extern const std::array<KeyCode, KEY_COUNT> ALL_KEY_CODES;

// Scan codes 0x01..0x59 without the extended flag, indexed by scan code minus 1.
extern const std::array<KeyCode, 89> SCANCODE_KEYS;

} // namespace quillet
