#include "quillet/key_code.h"

#include <utility>

namespace quillet {
namespace {

constexpr std::array<std::string_view, KEY_COUNT> KEY_NAMES = {
    "Backquote",
    "Digit1",
    "Digit2",
    "Digit3",
    "Digit4",
    "Digit5",
    "Digit6",
    "Digit7",
    "Digit8",
    "Digit9",
    "Digit0",
    "Minus",
    "Equal",
    "Backspace",
    "Tab",
    "KeyQ",
    "KeyW",
    "KeyE",
    "KeyR",
    "KeyT",
    "KeyY",
    "KeyU",
    "KeyI",
    "KeyO",
    "KeyP",
    "BracketLeft",
    "BracketRight",
    "Backslash",
    "CapsLock",
    "KeyA",
    "KeyS",
    "KeyD",
    "KeyF",
    "KeyG",
    "KeyH",
    "KeyJ",
    "KeyK",
    "KeyL",
    "Semicolon",
    "Quote",
    "Enter",
    "ShiftLeft",
    "IntlBackslash",
    "KeyZ",
    "KeyX",
    "KeyC",
    "KeyV",
    "KeyB",
    "KeyN",
    "KeyM",
    "Comma",
    "Period",
    "Slash",
    "ShiftRight",
    "ControlLeft",
    "AltLeft",
    "MetaLeft",
    "Space",
    "MetaRight",
    "AltRight",
    "ControlRight",
    "ContextMenu",
    "Escape",
    "F1",
    "F2",
    "F3",
    "F4",
    "F5",
    "F6",
    "F7",
    "F8",
    "F9",
    "F10",
    "F11",
    "F12",
    "PrintScreen",
    "ScrollLock",
    "Pause",
    "Insert",
    "Delete",
    "Home",
    "End",
    "PageUp",
    "PageDown",
    "ArrowLeft",
    "ArrowDown",
    "ArrowUp",
    "ArrowRight",
    "NumLock",
    "NumpadDivide",
    "NumpadMultiply",
    "NumpadSubtract",
    "NumpadAdd",
    "NumpadEnter",
    "NumpadDecimal",
    "NumpadEqual",
    "Numpad0",
    "Numpad1",
    "Numpad2",
    "Numpad3",
    "Numpad4",
    "Numpad5",
    "Numpad6",
    "Numpad7",
    "Numpad8",
    "Numpad9",
};

// Scan codes that name a key only when they arrive with the extended flag.
constexpr std::array<std::pair<std::uint8_t, KeyCode>, 20> EXTENDED_KEYS = {{
    {0x1C, 93},  // NumpadEnter
    {0x1D, 60},  // ControlRight
    {0x35, 89},  // NumpadDivide
    {0x36, 53},  // ShiftRight
    {0x37, 75},  // PrintScreen
    {0x38, 59},  // AltRight
    {0x45, 88},  // NumLock
    {0x47, 80},  // Home
    {0x48, 86},  // ArrowUp
    {0x49, 82},  // PageUp
    {0x4B, 84},  // ArrowLeft
    {0x4D, 87},  // ArrowRight
    {0x4F, 81},  // End
    {0x50, 85},  // ArrowDown
    {0x51, 83},  // PageDown
    {0x52, 78},  // Insert
    {0x53, 79},  // Delete
    {0x5B, 56},  // MetaLeft
    {0x5C, 58},  // MetaRight
    {0x5D, 61},  // ContextMenu
}};

// Dense lookup built at compile time from EXTENDED_KEYS, so the hook path is one table read.
constexpr std::array<KeyCode, 256> build_extended_table() {
    std::array<KeyCode, 256> table{};
    table.fill(NO_KEY);
    for (auto [scan, code] : EXTENDED_KEYS) table[scan] = code;
    return table;
}
constexpr std::array<KeyCode, 256> EXTENDED_TABLE = build_extended_table();

constexpr std::array<KeyCode, KEY_COUNT> build_all_codes() {
    std::array<KeyCode, KEY_COUNT> codes{};
    for (std::size_t i = 0; i < KEY_COUNT; ++i) codes[i] = static_cast<KeyCode>(i);
    return codes;
}

} // namespace

const std::array<KeyCode, 89> SCANCODE_KEYS = {
    62, 1, 2, 3, 4, 5, 6, 7,  // 0x01
    8, 9, 10, 11, 12, 13, 14, 15,  // 0x09
    16, 17, 18, 19, 20, 21, 22, 23,  // 0x11
    24, 25, 26, 40, 54, 29, 30, 31,  // 0x19
    32, 33, 34, 35, 36, 37, 38, 39,  // 0x21
    0, 41, 27, 43, 44, 45, 46, 47,  // 0x29
    48, 49, 50, 51, 52, 53, 90, 55,  // 0x31
    57, 28, 63, 64, 65, 66, 67, 68,  // 0x39
    69, 70, 71, 72, 77, 76, 103, 104,  // 0x41
    105, 91, 100, 101, 102, 92, 97, 98,  // 0x49
    99, 96, 94, 106, 106, 42, 73, 74,  // 0x51
    95,  // 0x59
};

const std::array<KeyCode, KEY_COUNT> ALL_KEY_CODES = build_all_codes();

std::string_view key_name(KeyCode code) noexcept {
    return code < KEY_COUNT ? KEY_NAMES[code] : std::string_view{};
}

KeyCode keycode_from_scancode(std::uint8_t scan, bool extended) noexcept {
    if (extended) return EXTENDED_TABLE[scan];
    if (scan >= 0x01 && scan <= 0x59) return SCANCODE_KEYS[scan - 1];
    return NO_KEY;
}

} // namespace quillet
