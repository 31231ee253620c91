/*
 * Pins down the built-in instrument table, both as data and through the functions that read it.
 * The first tests walk INSTRUMENTS from start to end and check rules that hold for the whole
 * table; the later ones pick single records by id or index and check their fields and gain. Table
 * order is part of what is tested: the indexes, the group headings and the list of lowered
 * instruments all depend on it, so moving or adding a record can mean updating expectations in
 * several tests.
 */
#include "core/instruments/instruments.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace core::instruments {
namespace {

TEST(Instruments, TableHasUniqueIdsAndStartsWithPiano) {
    std::set<std::string_view> ids;
    for (const Instrument& instrument : INSTRUMENTS) {
        // insert gives false in second for an id already in the set, so a duplicate fails here and
        // is named.
        EXPECT_TRUE(ids.insert(instrument.id).second) << instrument.id;
        EXPECT_LE(instrument.program, 127) << instrument.id;
        EXPECT_TRUE(instrument.octave == 0 || instrument.octave == -1) << instrument.id;
    }
    EXPECT_EQ(ids.size(), 53u);
    // Compares addresses: the default must be the table's first record itself, not an equal copy.
    EXPECT_EQ(&default_instrument(), &INSTRUMENTS[0]);
    EXPECT_EQ(default_instrument().id, "piano");
}

TEST(Instruments, GroupsAreContiguousInPanelOrder) {
    std::vector<std::string_view> headings;
    for (const Instrument& instrument : INSTRUMENTS) {
        // Only a change of group adds a heading, so a group split in two, such as Keys, Organs,
        // Keys, would list Keys twice and fail the comparison.
        if (headings.empty() || headings.back() != instrument.group) {
            headings.push_back(instrument.group);
        }
    }
    EXPECT_EQ(headings,
              (std::vector<std::string_view>{"Keys", "Organs", "Guitars", "Strings", "Voices",
                                             "Brass", "Woodwinds", "Mallets and Bells", "Pads"}));
}

TEST(Instruments, NineInstrumentsPlayAnOctaveDown) {
    std::vector<std::string_view> lowered;
    for (const Instrument& instrument : INSTRUMENTS) {
        if (instrument.octave == -1) lowered.push_back(instrument.id);
    }
    EXPECT_EQ(lowered, (std::vector<std::string_view>{
                           "nylon_guitar", "steel_guitar", "twelve_string", "jazz_guitar",
                           "electric_guitar", "cello", "trombone", "french_horn", "tenor_sax"}));
}

TEST(Instruments, RecordsCarryTheirPresetAndVoicing) {
    const Instrument& strings = *find_instrument("piano_strings");
    EXPECT_EQ(strings.name, "Piano and Strings");
    EXPECT_EQ(strings.bank, 11);
    EXPECT_EQ(strings.program, 1);
    EXPECT_EQ(strings.velocity, 64);
    EXPECT_EQ(strings.min_ms, 1100u);
    EXPECT_EQ(strings.reverb, 70);
    const Instrument& whistle = INSTRUMENTS[42];
    EXPECT_EQ(whistle.id, "tin_whistle");
    EXPECT_EQ(whistle.bank, 24);
    EXPECT_EQ(whistle.program, 75);
    // Index 52 is the last of the 53 records.
    EXPECT_EQ(INSTRUMENTS[52].id, "crystal");
}

TEST(Instruments, FindMatchesExactIdsOnly) {
    struct Case {
        std::string_view id;
        int index; // -1: none
    };
    for (Case c : {Case{"piano", 0}, Case{"crystal", 52}, Case{"cello", 25}, Case{"Piano", -1},
                   Case{"piano ", -1}, Case{"", -1}, Case{"pian", -1}}) {
        auto found = find_instrument(c.id);
        if (c.index < 0) {
            EXPECT_FALSE(found) << "'" << c.id << "'";
        } else {
            // ASSERT leaves the test on failure, so an empty result is not dereferenced below.
            ASSERT_TRUE(found) << c.id;
            EXPECT_EQ(&found->get(), &INSTRUMENTS[static_cast<std::size_t>(c.index)]);
        }
    }
}

TEST(Instruments, GainFactorsByIdWithOneForTheRest) {
    struct Case {
        std::string_view id;
        float factor;
    };
    const std::vector<Case> cases = {
        {"accordion", 2.2f},    {"muted_trumpet", 1.9f}, {"tenor_sax", 1.8f},
        {"music_box", 1.6f},    {"jazz_organ", 1.6f},    {"glockenspiel", 1.6f},
        {"harpsichord", 1.5f},  {"reed_organ", 1.4f},    {"church_organ", 1.4f},
        {"steel_guitar", 1.4f}, {"trumpet", 1.3f},       {"twelve_string", 1.3f},
        {"harp", 0.85f},        {"marimba", 0.85f},      {"choir_oohs", 0.85f},
        {"vibraphone", 0.85f},  {"jazz_guitar", 0.85f},  {"soft_strings", 0.85f},
        {"flute", 0.75f},       {"grand_piano", 0.75f},  {"fantasia", 0.7f},
        {"orchestra", 0.7f},    {"piano", 1.0f},         {"cello", 1.0f},
        {"crystal", 1.0f},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(instrument_gain(*find_instrument(c.id)), c.factor) << c.id;
    }
    // By id, not by position: a record outside the table with a listed id gets its factor.
    Instrument copy = INSTRUMENTS[13];
    EXPECT_EQ(instrument_gain(copy), 2.2f);
    // The new id still begins with a listed one, so matching by prefix would give 2.2 here instead
    // of 1.
    copy.id = "accordion2";
    EXPECT_EQ(instrument_gain(copy), 1.0f);
}

} // namespace
} // namespace core::instruments
