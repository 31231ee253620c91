/*
 * Pins the conversion from scan codes to key codes and from key codes to names. Hand-picked pairs
 * fix single results, then a sweep over the whole input range checks that the conversion yields as
 * many distinct keys as KEY_COUNT says. The name test covers the other side: entries of
 * ALL_KEY_CODES must equal their own index, and their names must differ.
 */
#include "quillet/key_code.h"

#include <gtest/gtest.h>

#include <set>

namespace quillet {
namespace {

// One expected conversion. The flag is part of the input because one scan byte can stand for two
// keys: 0x52 gives 96 without it and 78 with it.
struct ScanCase {
    std::uint8_t scan;
    bool extended;
    KeyCode expected;
};

TEST(KeyCodeFromScancode, ConvertsTheTablesPairs) {
    const ScanCase cases[] = {
        {0x36, false, 53}, {0x36, true, 53},   // ShiftRight both ways
        {0x45, false, 77}, {0x45, true, 88},   // Pause / NumLock
        {0x52, false, 96}, {0x52, true, 78},   // Numpad0 / Insert
        {0x1C, false, 40}, {0x1C, true, 93},   // Enter / NumpadEnter
        {0x35, false, 52}, {0x35, true, 89},   // Slash / NumpadDivide
        {0x37, false, 90}, {0x37, true, 75},   // NumpadMultiply / PrintScreen
        {0x38, false, 55}, {0x38, true, 59},   // AltLeft / AltRight
        {0x1D, false, 54}, {0x1D, true, 60},   // ControlLeft / ControlRight
        {0x29, false, 0},  {0x01, false, 62},  // Backquote, Escape
        {0x59, false, 95}, {0x5D, true, 61},   // NumpadEqual, ContextMenu
        {0x54, false, NO_KEY}, {0x55, false, NO_KEY}, {0x2A, true, NO_KEY},
        {0x00, false, NO_KEY}, {0x5A, false, NO_KEY}, {0xFF, false, NO_KEY},
        {0x4A, true, NO_KEY},  {0x4C, true, NO_KEY},  {0x4E, true, NO_KEY},
        {0x1B, true, NO_KEY},  {0x5E, true, NO_KEY},  {0x00, true, NO_KEY},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(keycode_from_scancode(c.scan, c.extended), c.expected)
            << "scan 0x" << std::hex << int(c.scan) << " extended " << c.extended;
    }
}

TEST(KeyCodeFromScancode, EveryKeyIsReachedAndNothingElse) {
    // A set, since two inputs may give the same key: 0x36 is 53 with and without the flag.
    std::set<KeyCode> reached;
    // Counts in int: a std::uint8_t would wrap from 255 to 0 and the loop would never end.
    for (int scan = 0; scan < 256; ++scan) {
        for (bool ext : {false, true}) {
            KeyCode code = keycode_from_scancode(static_cast<std::uint8_t>(scan), ext);
            ASSERT_LE(code, NO_KEY);
            if (code != NO_KEY) reached.insert(code);
        }
    }
    EXPECT_EQ(reached.size(), KEY_COUNT);
}

TEST(KeyName, NamesAndOrder) {
    EXPECT_EQ(key_name(0), "Backquote");
    EXPECT_EQ(key_name(57), "Space");
    EXPECT_EQ(key_name(105), "Numpad9");
    EXPECT_EQ(key_name(53), "ShiftRight");
    ASSERT_EQ(ALL_KEY_CODES.size(), 106u);
    std::set<std::string_view> names;
    for (std::size_t i = 0; i < ALL_KEY_CODES.size(); ++i) {
        EXPECT_EQ(ALL_KEY_CODES[i], i);
        names.insert(key_name(ALL_KEY_CODES[i]));
    }
    EXPECT_EQ(names.size(), 106u) << "every name is unique";
}

} // namespace
} // namespace quillet
