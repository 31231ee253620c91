/*
 * Checks how key codes turn into notes under the two layouts, and how a layout's text form is
 * written and read back. The melodic layout is compared with a scale formula over the main rows,
 * the chromatic one with its note table over the whole keyboard. A list of single keys then pins
 * both layouts side by side, including keys outside those rows, and the last test covers codes
 * that belong to no key.
 */
#include "core/instruments/layout.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace core::instruments {
namespace {

TEST(Layout, TextForms) {
    EXPECT_EQ(layout_text(Layout::Melodic), "melodic");
    EXPECT_EQ(layout_text(Layout::Chromatic), "chromatic");
    EXPECT_EQ(layout_from_text("melodic"), Layout::Melodic);
    EXPECT_EQ(layout_from_text("chromatic"), Layout::Chromatic);
    for (std::string_view bad : {"Melodic", "chromatic ", "", "0"}) {
        EXPECT_FALSE(layout_from_text(bad)) << "'" << bad << "'";
    }
}

// Each row of the main block plays a major scale from its base, counted from its left end.
TEST(Layout, MelodicRowsAreMajorScales) {
    struct Row {
        quillet::KeyCode first;
        int length;
        int base;
    };
    for (Row row : {Row{0, 13, 84}, Row{15, 13, 72}, Row{29, 11, 60}, Row{43, 10, 48}}) {
        for (int i = 0; i < row.length; ++i) {
            auto key = static_cast<quillet::KeyCode>(row.first + i);
            if (row.first == 15 && i == 12) key = 27; // Backslash ends the top row
            // Seven keys span an octave: key 8 has i = 8 from base 84, so it plays 84 + 12 * 1 + 2
            // = 98.
            int expected = row.base + 12 * (i / 7) + MAJOR_SCALE[static_cast<std::size_t>(i % 7)];
            EXPECT_EQ(key_note(key, Layout::Melodic), expected) << quillet::key_name(key);
        }
    }
}

TEST(Layout, ChromaticKeysPlayEveryNoteFrom22To127Once) {
    std::set<int> notes;
    for (quillet::KeyCode key : quillet::ALL_KEY_CODES) {
        auto note = key_note(key, Layout::Chromatic);
        ASSERT_TRUE(note);
        EXPECT_EQ(*note, CHROMATIC_NOTES[key]);
        notes.insert(*note);
    }
    // From 22 to 127 there are 127 - 22 + 1 = 106 notes, so 106 distinct ones between those ends
    // leave no gap.
    EXPECT_EQ(notes.size(), 106u);
    EXPECT_EQ(*notes.begin(), 22);
    EXPECT_EQ(*notes.rbegin(), 127);
}

TEST(Layout, KnownKeys) {
    struct Case {
        quillet::KeyCode key;
        int melodic;
        int chromatic;
    };
    const std::vector<Case> cases = {
        {29, 60, 60},   // KeyA
        {30, 62, 61},   // KeyS
        {36, 72, 67},   // KeyK
        {8, 98, 91},    // Digit8
        {53, 47, 58},   // ShiftRight
        {42, 47, 46},   // IntlBackslash
        {61, 35, 22},   // ContextMenu
        {62, 35, 35},   // Escape
        {40, 43, 71},   // Enter
        {93, 43, 126},  // NumpadEnter
        {95, 83, 127},  // NumpadEqual
        {63, 72, 99},   // F1
        {77, 91, 23},   // Pause
        {96, 48, 111},  // Numpad0
        {105, 74, 120}, // Numpad9
        {57, 36, 36},   // Space
    };
    for (const Case& c : cases) {
        EXPECT_EQ(key_note(c.key, Layout::Melodic), c.melodic) << quillet::key_name(c.key);
        EXPECT_EQ(key_note(c.key, Layout::Chromatic), c.chromatic) << quillet::key_name(c.key);
    }
    int sixties = 0;
    for (quillet::KeyCode key : quillet::ALL_KEY_CODES) {
        // The comparison adds 1 for a match; an empty result is unequal to 60 and adds 0.
        sixties += key_note(key, Layout::Melodic) == 60;
    }
    // Melodic notes repeat across keys: KeyA plays 60, and so does key 50, seven steps up the row
    // that starts at 48.
    EXPECT_EQ(sixties, 5);
}

TEST(Layout, CodesOutsideTheKeyboardHaveNoNote) {
    for (quillet::KeyCode key : {quillet::NO_KEY, quillet::KeyCode(200), quillet::KeyCode(255)}) {
        EXPECT_FALSE(key_note(key, Layout::Melodic));
        EXPECT_FALSE(key_note(key, Layout::Chromatic));
    }
}

} // namespace
} // namespace core::instruments
