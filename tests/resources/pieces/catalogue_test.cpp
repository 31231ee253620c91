/*
 * Checks the bundled MIDI pieces at three levels. The files must be exactly what the generator
 * script makes from the notation, the catalogue must list those files one for one with usable
 * fields, and each listed piece is parsed and its messages walked for length, balanced notes and
 * key. The catalogue entry supplies the file and the transposition for that walk, while the
 * notation text supplies the accidentals. The piece tests are instantiated from the loaded
 * catalogue, so the ids there also become test names.
 */
#include "app/pieces.h"
#include "platform/synth/midi_file.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <ostream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace app {
// Names a catalogue entry by its id in test names and messages.
void PrintTo(const PieceInfo& piece, std::ostream* os) { *os << piece.id; }
} // namespace app

namespace {

namespace fs = std::filesystem;

const fs::path PIECES = fs::path(TINKLET_SOURCE_DIR) / "resources" / "pieces";
const fs::path TOOL = fs::path(TINKLET_SOURCE_DIR) / "tools" / "pieces" / "make_midi.py";
const fs::path NOTATION = fs::path(TINKLET_SOURCE_DIR) / "tools" / "pieces" / "notation";

// A file that cannot be opened gives an empty vector, not an error.
std::vector<std::uint8_t> read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Looks at the folder itself, not its subfolders. The extension includes its dot, and bare file
// names are returned so that the contents of two folders can be compared.
std::set<std::string> files_with_extension(const fs::path& folder, const std::string& ext) {
    std::set<std::string> out;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() == ext) out.insert(entry.path().filename().string());
    }
    return out;
}

TEST(PieceFiles, RegenerateByteForByteFromTheirNotation) {
    // A folder of this run's own: runs of the suite side by side share the build folder.
    const fs::path out =
        fs::path(TINKLET_BINARY_DIR) / ("pieces-regenerated-" + std::to_string(::getpid()));
    // Process ids are reused, so a killed run may have left a folder of this name; a stale .mid in
    // it would upset the comparison of names below.
    fs::remove_all(out);
    fs::create_directories(out);
    // A destructor, because a failing ASSERT returns from the test early and the folder must go
    // then too. The error_code overload keeps a failed removal from throwing out of the
    // destructor, which would end the program.
    struct RemovedAtEnd {
        fs::path folder;
        ~RemovedAtEnd() {
            std::error_code ignored;
            fs::remove_all(folder, ignored);
        }
    } cleanup{out};
    // The single quotes keep a path with spaces as one argument for the shell that std::system
    // runs.
    const std::string command = std::string(PYTHON3_EXECUTABLE) + " '" + TOOL.string() +
                                "' build '" + NOTATION.string() + "' '" + out.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;

    const auto committed = files_with_extension(PIECES, ".mid");
    // Names are compared before contents, so a piece present on one side only stops the test here
    // and the loop can open each name in both folders.
    ASSERT_EQ(files_with_extension(out, ".mid"), committed);
    for (const std::string& name : committed) {
        // A plain == inside EXPECT_TRUE reports the name below instead of printing bytes from both
        // files.
        EXPECT_TRUE(read_bytes(PIECES / name) == read_bytes(out / name))
            << name << " differs from what its notation gives: run tools/pieces/make_midi.py build";
    }
}

TEST(PieceCatalogue, ListsEveryBundledFileOnceWithItsFields) {
    const auto pieces = app::load_pieces(PIECES);
    // Fatal, because with an empty list the loop below would check nothing.
    ASSERT_GE(pieces.size(), 10u) << "pieces.json is missing or was rejected";
    std::set<std::string> ids, files;
    // Ids end up in GoogleTest's parameterized test names, which take only letters, digits and
    // underscores.
    const std::regex id_form("[a-z][a-z0-9_]*");
    for (const app::PieceInfo& p : pieces) {
        SCOPED_TRACE(p.id);
        EXPECT_TRUE(std::regex_match(p.id, id_form));
        EXPECT_TRUE(ids.insert(p.id).second) << "id given twice";
        EXPECT_TRUE(files.insert(p.file).second) << "file listed twice";
        EXPECT_TRUE(fs::is_regular_file(PIECES / p.file)) << p.file;
        EXPECT_FALSE(p.title.empty());
        EXPECT_FALSE(p.composer.empty());
        EXPECT_FALSE(p.source.empty());
        EXPECT_FALSE(p.license.empty());
        // Within what the engine applies unclamped.
        EXPECT_GE(p.gain, 0.1f);
        EXPECT_LE(p.gain, 6.0f);
        EXPECT_GE(p.transpose, -12);
        EXPECT_LE(p.transpose, 12);
    }
    // Equality works both ways: it fails for a file on disk without an entry and for an entry
    // without a .mid in the folder.
    EXPECT_EQ(files, files_with_extension(PIECES, ".mid")) << "a bundled file is not listed";
}

// The pitch classes that the notation says the piece uses outside its key.
std::set<int> declared_accidentals(const std::string& file) {
    // The notation shares the stem of the MIDI file: "x.mid" is looked up as "x.txt". If it cannot
    // be opened the result is empty, and only scale notes are then allowed.
    std::ifstream in(NOTATION / (fs::path(file).stem().string() + ".txt"));
    std::string line;
    std::set<int> out;
    static const std::map<char, int> STEPS = {{'C', 0}, {'D', 2}, {'E', 4}, {'F', 5},
                                              {'G', 7}, {'A', 9}, {'B', 11}};
    while (std::getline(in, line)) {
        // rfind from position 0 can match only at the start of the line, and 12 below is the
        // length of "accidentals:".
        if (line.rfind("accidentals:", 0) != 0) continue;
        std::istringstream names(line.substr(12));
        std::string name;
        while (names >> name) {
            // at() throws for a letter outside A to G, which fails the test instead of counting a
            // wrong pitch.
            int pc = STEPS.at(name[0]);
            if (name.size() > 1) pc += name[1] == '#' ? 1 : -1;
            // Adding 12 first keeps the result in 0 to 11: "Cb" is 0 - 1 = -1 and becomes 11, "B#"
            // is 12 and becomes 0.
            out.insert((pc + 12) % 12);
        }
    }
    return out;
}

class EveryPiece : public ::testing::TestWithParam<app::PieceInfo> {};

TEST_P(EveryPiece, PlaysInItsKeyWithinTheLengthAndEndsOnItsLastNote) {
    const app::PieceInfo& piece = GetParam();
    const auto bytes = read_bytes(PIECES / piece.file);
    const auto midi = platform::synth::MidiFile::read(bytes);
    ASSERT_TRUE(midi.ok()) << midi.error();
    const auto& messages = midi->messages();
    ASSERT_FALSE(messages.empty());

    EXPECT_GE(midi->length(), 90.0);
    EXPECT_LE(midi->length(), 240.0);
    const auto& last = messages.back();
    // In MIDI a note-on with velocity 0 is a release, so both forms count here and in the loop
    // below.
    const bool last_is_release =
        last.command() == 0x80 || (last.command() == 0x90 && last.data2 == 0);
    EXPECT_TRUE(last_is_release) << "the file goes on after its last note";

    // The scale that "transpose" names: C major moved by that many semitones.
    std::set<int> scale;
    for (int degree : {0, 2, 4, 5, 7, 9, 11})
        scale.insert(((degree + piece.transpose) % 12 + 12) % 12);
    const std::set<int> accidentals = declared_accidentals(piece.file);

    bool has_program[16] = {};
    // Open notes by channel and pitch. It is a count, not a flag, so a pitch struck again before
    // its release needs two releases.
    std::map<std::pair<int, int>, int> sounding;
    std::size_t notes = 0, in_scale = 0, allowed = 0;
    for (const auto& m : messages) {
        const int ch = m.channel();
        if (m.command() == 0xC0) has_program[ch] = true;
        const bool on = m.command() == 0x90 && m.data2 > 0;
        const bool off = m.command() == 0x80 || (m.command() == 0x90 && m.data2 == 0);
        if (on) {
            ASSERT_LE(m.data1, 127);
            ASSERT_NE(ch, 9) << "a note on the percussion channel";
            // Relies on message order: the program change must come before the channel's first
            // note, not merely be somewhere in the file.
            ASSERT_TRUE(has_program[ch]) << "channel " << ch << " plays before its program is set";
            ++sounding[std::make_pair(ch, int(m.data1))];
            ++notes;
            in_scale += scale.count(m.data1 % 12);
            // Each count() is 0 or 1, so a note in the scale or among the declared accidentals is
            // allowed, and any other adds nothing.
            allowed += scale.count(m.data1 % 12) + accidentals.count(m.data1 % 12);
        } else if (off) {
            int& count = sounding[std::make_pair(ch, int(m.data1))];
            // [] creates a zero entry for a pitch never struck, so a stray release fails here
            // before the count could go below zero.
            ASSERT_GT(count, 0) << "a release without its note at " << m.time;
            --count;
        }
    }
    for (const auto& [key, count] : sounding) {
        EXPECT_EQ(count, 0) << "channel " << key.first << " note " << key.second << " never ends";
    }
    // Also keeps the divisions below from dividing by zero. For 500 notes they ask for at least
    // 400 in the scale and 490 allowed.
    ASSERT_GT(notes, 100u);
    // Wrong notes are what a listener hears first: most notes lie in the key the catalogue
    // names, and nearly all of the rest are the accidentals the piece uses on purpose.
    EXPECT_GE(double(in_scale) / double(notes), 0.8) << in_scale << " of " << notes;
    EXPECT_GE(double(allowed) / double(notes), 0.98) << allowed << " of " << notes;
}

// Runs when GoogleTest registers the tests, before the test bodies. An empty catalogue would leave
// no EveryPiece tests to fail; the size check in PieceCatalogue is what reports it.
std::vector<app::PieceInfo> bundled_pieces() {
    return app::load_pieces(PIECES);
}

INSTANTIATE_TEST_SUITE_P(Bundled, EveryPiece, ::testing::ValuesIn(bundled_pieces()),
                         [](const auto& param_info) { return param_info.param.id; });

} // namespace
