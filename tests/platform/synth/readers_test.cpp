/*
 * Feeds the SoundFont and MIDI readers with files built in memory, plus the bundled SoundFont, and
 * checks both what is read and the exact error text for each kind of damage. The fault tests start
 * from a valid file, or from hand-made bytes, and spoil one thing at a time, so that the error can
 * be traced to that one change. The MIDI tests work out event times by hand from ticks and tempo.
 */
#include "platform/synth/midi_file.h"
#include "platform/synth/soundfont.h"
#include "tests/support/engine_fixtures.h"
#include "tests/support/test_midi.h"
#include "tests/support/test_soundfont.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace platform::synth {
namespace {

using tinklet::testing::Bytes;
using tinklet::testing::chunk_data;
using tinklet::testing::set16;
using tinklet::testing::SoundFontParts;

TEST(SoundFontReader, ReadsTheTestSoundFont) {
    // Each pair is a bank and a preset number. The three presets share one instrument and one
    // sample, and a preset is found only by both numbers: 25 exists in bank 8 but not in bank 0.
    auto font = SoundFont::read(tinklet::testing::make_test_soundfont({{0, 0}, {8, 25}, {128, 0}}));
    ASSERT_TRUE(font) << font.error();
    EXPECT_EQ(font->presets().size(), 3u);
    EXPECT_EQ(font->instrument_count(), 1u);
    EXPECT_EQ(font->sample_count(), 1u);
    EXPECT_TRUE(font->has_preset(8, 25));
    EXPECT_TRUE(font->has_preset(128, 0));
    EXPECT_FALSE(font->has_preset(0, 25));
}

TEST(SoundFontReader, ReadsTheBundledSoundFont) {
    auto font = SoundFont::read(
        tinklet::testing::read_file_bytes(tinklet::testing::bundled_soundfont_path()));
    ASSERT_TRUE(font) << font.error();
    EXPECT_GT(font->presets().size(), 128u);
    EXPECT_TRUE(font->has_preset(0, 0));
    EXPECT_TRUE(font->has_preset(128, 0)); // the General MIDI drum kit
}

TEST(SoundFontReader, FaultsGiveTheirTexts) {
    struct Case {
        const char* what;
        // Changes the separate parts before they are assembled into a file. Each case gets freshly
        // built parts, so one damage cannot leak into the next.
        std::function<void(SoundFontParts&)> damage;
        std::string text;
    };
    // Returns a reference into the parts, so that a case can resize or patch the chunk in place.
    auto pdta = [](SoundFontParts& p, const char* id) -> Bytes& { return chunk_data(p.pdta, id); };
    // The order of the checks shows in the texts. A list whose size is no multiple of its record
    // size is invalid, while a list of the right size holding only its closing record has no valid
    // entry. A preset's zones run from its own zone index to that of the next record, so writing 0
    // into the second preset header at 38 + 24 leaves the first preset with none, and writing 9
    // points past the zones that exist.
    const std::vector<Case> cases = {
        {"form type", [](SoundFontParts& p) { p.form = "sfbx"; },
         "the type of the RIFF chunk must be 'sfbk', but was 'sfbx'"},
        {"unprintable form type", [](SoundFontParts& p) { p.form = std::string("sf\x01k", 4); },
         "the type of the RIFF chunk must be 'sfbk', but was 'sf\\x01k'"},
        {"list type", [](SoundFontParts& p) { p.list_types[1] = "sdtx"; },
         "the type of the LIST chunk must be 'sdta', but was 'sdtx'"},
        {"unknown info id",
         [](SoundFontParts& p) {
             // An even length needs no RIFF padding, so the unknown ID is the only thing wrong
             // with the chunk.
             p.info.push_back({"IXYZ", Bytes(2, 'a')});
         },
         "the INFO list contains an unknown ID 'IXYZ'"},
        {"version 3", [](SoundFontParts& p) { set16(chunk_data(p.info, "ifil"), 0, 3); },
         "SoundFont3 is not yet supported"},
        {"compressed sample", [&](SoundFontParts& p) { set16(pdta(p, "shdr"), 44, 0x11); },
         "SoundFont3 is not yet supported"},
        {"no sample data", [](SoundFontParts& p) { p.sdta.clear(); },
         "no valid sample data was found"},
        {"odd sample data", [](SoundFontParts& p) { chunk_data(p.sdta, "smpl").push_back(0); },
         "the sample data chunk is invalid"},
        {"missing sub-chunk", [](SoundFontParts& p) { p.pdta.erase(p.pdta.begin() + 5); },
         "the 'ibag' sub-chunk was not found"},
        {"preset list size", [&](SoundFontParts& p) { pdta(p, "phdr").pop_back(); },
         "the preset list is invalid"},
        {"only the last preset",
         [&](SoundFontParts& p) {
             Bytes& headers = pdta(p, "phdr");
             // Keeps the last 38 bytes, one whole record. It only marks the end of the list, so
             // the size check passes and the reader must notice that no real preset is left.
             headers.erase(headers.begin(), headers.end() - 38);
         },
         "no valid preset was found"},
        {"instrument list size", [&](SoundFontParts& p) { pdta(p, "inst").push_back(0); },
         "the instrument list is invalid"},
        {"only the last instrument", [&](SoundFontParts& p) { pdta(p, "inst").resize(22); },
         "no valid instrument was found"},
        {"sample header size", [&](SoundFontParts& p) { pdta(p, "shdr").resize(45); },
         "the sample header list is invalid"},
        {"zone list size", [&](SoundFontParts& p) { pdta(p, "pbag").push_back(0); },
         "the zone list is invalid"},
        {"no zones", [&](SoundFontParts& p) { pdta(p, "ibag").clear(); },
         "no valid zone was found"},
        {"generator list size", [&](SoundFontParts& p) { pdta(p, "igen").push_back(0); },
         "the generator list is invalid"},
        {"instrument index", [&](SoundFontParts& p) { set16(pdta(p, "pgen"), 2, 7); },
         "the preset with the ID '0' contains an invalid instrument ID '7'"},
        {"sample index", [&](SoundFontParts& p) { set16(pdta(p, "igen"), 18, 5); },
         "the instrument with the ID '0' contains an invalid sample ID '5'"},
        {"preset without zones", [&](SoundFontParts& p) { set16(pdta(p, "phdr"), 38 + 24, 0); },
         "the preset with the ID '0' has no zone"},
        {"instrument without zones", [&](SoundFontParts& p) { set16(pdta(p, "inst"), 22 + 20, 0); },
         "the instrument with the ID '0' has no zone"},
        {"zone index past the end", [&](SoundFontParts& p) { set16(pdta(p, "phdr"), 38 + 24, 9); },
         "sanity check failed"},
        {"generator index past the end", [&](SoundFontParts& p) { set16(pdta(p, "ibag"), 4, 40); },
         "sanity check failed"},
        {"sample past the data", [&](SoundFontParts& p) { set16(pdta(p, "shdr"), 24, 9000); },
         "sanity check failed"},
    };
    for (const Case& c : cases) {
        // Two presets are needed: the cases that write at 38 + 24 change the second header in
        // order to spoil the zone range of the first.
        SoundFontParts parts = tinklet::testing::test_soundfont_parts({{0, 0}, {0, 1}});
        c.damage(parts);
        auto font = SoundFont::read(tinklet::testing::assemble_soundfont(parts));
        // The error text may be read only after a failure, so a file that is wrongly accepted ends
        // the test here.
        ASSERT_FALSE(font) << c.what;
        EXPECT_EQ(font.error(), c.text) << c.what;
    }
}

TEST(SoundFontReader, BrokenContainersGiveTexts) {
    Bytes good = tinklet::testing::make_test_soundfont();
    struct Case {
        const char* what;
        Bytes data;
        std::string text;
    };
    // The size field of 12 covers the form type (4) and an empty JUNK chunk header (8), so the
    // container itself is consistent and only the expected LIST is absent.
    Bytes junk_first = {'R', 'I', 'F', 'F', 12,  0,   0, 0, 's', 'f',
                        'b', 'k', 'J', 'U', 'N', 'K', 0, 0, 0,   0};
    Bytes riff_too_long = good;
    // Bytes 4 to 7 hold the RIFF size with the lowest byte first. Setting the lower two to 0xFF
    // declares at least 65535 bytes, more than the data that follows.
    riff_too_long[4] = 0xFF;
    riff_too_long[5] = 0xFF;
    const std::vector<Case> cases = {
        {"empty", {}, "the RIFF chunk was not found"},
        {"not RIFF",
         {'R', 'I', 'F', 'X', 4, 0, 0, 0, 's', 'f', 'b', 'k'},
         "the RIFF chunk was not found"},
        {"no LIST", junk_first, "the LIST chunk was not found"},
        {"RIFF longer than the data", riff_too_long, "the data ends unexpectedly"},
    };
    for (const Case& c : cases) {
        auto font = SoundFont::read(c.data);
        ASSERT_FALSE(font) << c.what;
        EXPECT_EQ(font.error(), c.text) << c.what;
    }
}

// Every truncation of a valid file is refused with a text, and nothing reads past the data
// (this runs under AddressSanitizer too).
TEST(SoundFontReader, EveryTruncationIsRefused) {
    Bytes good = tinklet::testing::make_test_soundfont();
    // Starts with no data at all and stops one byte short of the full size, because the whole file
    // is valid.
    for (std::size_t size = 0; size < good.size(); ++size) {
        Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(size));
        // Asks for a buffer no larger than the data, so that a read past the end leaves the
        // allocation, where AddressSanitizer can see it.
        cut.shrink_to_fit();
        auto font = SoundFont::read(cut);
        EXPECT_FALSE(font) << size;
        // EXPECT_FALSE lets the loop go on to the other sizes, so this guard keeps error() from
        // being called on a font that was read.
        if (!font) {
            EXPECT_FALSE(font.error().empty());
        }
    }
}

using tinklet::testing::make_midi;
using tinklet::testing::MidiTrack;

TEST(MidiReader, MergesTracksWithTempoChanges) {
    // 96 ticks per quarter; 120 bpm until tick 192 (1 s), then 60 bpm (1 s a quarter).
    MidiTrack conductor;
    // The first argument is the delta in ticks since the previous event of the same track, and the
    // second is microseconds per quarter note. The tempo set in this track has to apply to the
    // other two as well.
    conductor.tempo(0, 500000).tempo(192, 1000000).end();
    MidiTrack melody;
    // Deltas add up even over events that yield no message: 96 + 48 + 48 puts the note off at tick
    // 192, or 1.0 s, and the sysex in between must not lose its 48. The last event is at tick 384,
    // which is 1.0 s plus 192 ticks at 96 ticks a second, so 3.0 s.
    melody.event(0, {0xC0, 5})
        .event(96, {0x90, 60, 100})
        .event(0, {64, 90})            // running status
        .event(48, {0xF0, 2, 1, 0xF7}) // sysex, skipped
        .event(48, {0x90, 60, 0})      // note on with velocity 0, kept as it is
        .event(192, {0x80, 64, 0})
        .end();
    MidiTrack bass;
    bass.event(96, {0x91, 36, 80}).event(0, {0xFF, 0x01, 2, 'h', 'i'}).event(288, {0x81, 36, 0});
    // (no end-of-track event: the chunk's end ends the track)

    auto file = MidiFile::read(make_midi(1, 96, {conductor, melody, bass}));
    ASSERT_TRUE(file) << file.error();
    struct Expected {
        double time;
        int status, d1, d2;
    };
    // Messages at the same time keep the order of the tracks, and within a track the order of the
    // file: at 0.5 s both melody notes come before the bass. A message with one data byte, such as
    // 0xC0, has 0 as its second.
    const std::vector<Expected> expected = {
        {0.0, 0xC0, 5, 0},  {0.5, 0x90, 60, 100}, {0.5, 0x90, 64, 90}, {0.5, 0x91, 36, 80},
        {1.0, 0x90, 60, 0}, {3.0, 0x80, 64, 0},   {3.0, 0x81, 36, 0},
    };
    // Must hold before the loop indexes messages(). Tempo, text, sysex and end-of-track events are
    // not counted.
    ASSERT_EQ(file->message_count(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const MidiMessage& m = file->messages()[i];
        EXPECT_NEAR(m.time, expected[i].time, 1e-9) << i;
        EXPECT_EQ(m.status, expected[i].status) << i;
        EXPECT_EQ(m.data1, expected[i].d1) << i;
        EXPECT_EQ(m.data2, expected[i].d2) << i;
    }
    EXPECT_NEAR(file->length(), 3.0, 1e-9);
}

TEST(MidiReader, SmpteTimeIgnoresTempo) {
    // 25 frames a second, 40 ticks a frame: a tick is a millisecond whatever the tempo.
    MidiTrack track;
    // The tempo events would change the times if the reader applied them. By ticks alone the notes
    // fall at 1500 and 1500 + 500 = 2000, so at 1.5 s and 2.0 s.
    track.tempo(0, 250000).event(1500, {0x90, 60, 100}).tempo(0, 2000000).event(500, {0x80, 60, 0});
    // In the division 0xE728 the high byte, read as signed, is -25 for the frame rate, and the low
    // byte 0x28 is 40 ticks a frame: 25 * 40 = 1000 ticks a second.
    auto file = MidiFile::read(make_midi(0, 0xE728, {track.end()}));
    ASSERT_TRUE(file) << file.error();
    ASSERT_EQ(file->message_count(), 2u);
    EXPECT_NEAR(file->messages()[0].time, 1.5, 1e-9);
    EXPECT_NEAR(file->length(), 2.0, 1e-9);
}

TEST(MidiReader, FileWithoutMessagesHasLengthZero) {
    MidiTrack track;
    // The track runs on to tick 110, but length follows the last message and not the end of the
    // track, so it stays 0.
    track.tempo(0, 400000).event(10, {0xFF, 0x03, 1, 'x'}).end(100);
    for (std::uint16_t format : {std::uint16_t{0}, std::uint16_t{1}}) {
        auto file = MidiFile::read(make_midi(format, 480, {track}));
        ASSERT_TRUE(file) << file.error();
        EXPECT_EQ(file->message_count(), 0u);
        EXPECT_EQ(file->length(), 0.0);
    }
}

TEST(MidiReader, FaultsGiveTheirTexts) {
    MidiTrack note;
    note.event(0, {0x90, 60, 100}).end();
    Bytes good = make_midi(0, 96, {note});
    // Copies the valid file and changes the copy, so good stays intact for the next case. The
    // offsets follow the layout: the 14-byte header holds the length in bytes 4 to 7, then format,
    // track count and division, two bytes each, highest byte first. The track's type starts at 14
    // and its length at 18, so writing 0x40 to byte 20 gives a length of at least 16384.
    auto with = [&](std::function<void(Bytes&)> change) {
        Bytes b = good;
        change(b);
        return b;
    };
    MidiTrack running, bad_tempo, short_event;
    // A delta time of five bytes: the header of `good`, then a hand-made track.
    Bytes five_byte_delta(good.begin(), good.begin() + 14);
    // The top bit of a byte says that another follows, so the four 0x81 bytes and the 0x01 form
    // one number of five bytes, where MIDI allows four at most.
    const Bytes body = {0x81, 0x81, 0x81, 0x81, 0x01, 0x90, 60, 100};
    // The declared length of 8 matches the body, five bytes of delta and three of note on, so only
    // the long number can cause the error.
    five_byte_delta.insert(five_byte_delta.end(), {'M', 'T', 'r', 'k', 0, 0, 0, 8});
    five_byte_delta.insert(five_byte_delta.end(), body.begin(), body.end());
    // Begins with a data byte although no earlier event has set a status to reuse.
    running.event(0, {60, 100}).end();
    // A tempo event carries three bytes of data; this one declares and holds two.
    bad_tempo.event(0, {0xFF, 0x51, 2, 7, 0xA1}).end();
    // The note on lacks its velocity, and with no end event after it the data runs out in the
    // middle of the message.
    short_event.event(0, {0x90, 60});
    struct Case {
        const char* what;
        Bytes data;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"empty", {}, "the data ends unexpectedly"},
        {"header type", with([](Bytes& b) { b[3] = 'x'; }),
         "the chunk type must be 'MThd', but was 'MThx'"},
        {"header length", with([](Bytes& b) { b[7] = 7; }), "the 'MThd' chunk has invalid data"},
        {"format 2", with([](Bytes& b) { b[9] = 2; }), "the format 2 is not supported"},
        {"track type", with([](Bytes& b) { b[17] = 'x'; }),
         "the chunk type must be 'MTrk', but was 'MTrx'"},
        {"missing track", with([](Bytes& b) { b[11] = 2; }), "the data ends unexpectedly"},
        {"track longer than the file", with([](Bytes& b) { b[20] = 0x40; }),
         "the data ends unexpectedly"},
        {"tempo length", make_midi(0, 96, {bad_tempo}), "failed to read the tempo value"},
        {"five-byte number", five_byte_delta, "the 'MTrk' chunk has invalid data"},
        {"running status without status", make_midi(0, 96, {running}),
         "the 'MTrk' chunk has invalid data"},
        {"event cut short", make_midi(0, 96, {short_event}), "the data ends unexpectedly"},
        {"zero division", with([](Bytes& b) {
             // Clears both division bytes. With 0 ticks to a quarter note no tick could be turned
             // into a time, so the header is refused.
             b[12] = 0;
             b[13] = 0;
         }),
         "the 'MThd' chunk has invalid data"},
    };
    for (const Case& c : cases) {
        auto file = MidiFile::read(c.data);
        ASSERT_FALSE(file) << c.what;
        EXPECT_EQ(file.error(), c.text) << c.what;
    }
}

} // namespace
} // namespace platform::synth
