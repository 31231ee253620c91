/*
 * Builds every chunk of the file as plain bytes, then nests them into three LIST chunks inside one
 * RIFF form. The preset, bag, generator, instrument and sample tables refer to each other by
 * record index, so a record added to one table shifts what the others must hold. A test may take
 * the parts, change a chunk through chunk_data and set16, and assemble the result; sizes are
 * computed only at assembly, so they follow the changed data.
 */
#pragma once
// Writes a tiny SoundFont 2 file in memory for tests: one looped sine sample (441 Hz at root
// key 69) and one instrument, offered as a preset on every bank/program the test asks for.
// FluidSynth loads it in a few milliseconds, so tests can build real engines quickly.
// `test_soundfont_parts` gives the chunks before assembly, for tests that damage one of them.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace tinklet::testing {

struct TestPreset {
    std::uint16_t bank = 0;
    std::uint16_t program = 0;
};

using Bytes = std::vector<std::uint8_t>;
using NamedChunk = std::pair<std::string, Bytes>; // four-character id, data

struct SoundFontParts {
    std::string form = "sfbk";
    std::string list_types[3] = {"INFO", "sdta", "pdta"};
    std::vector<NamedChunk> info, sdta, pdta;
};

namespace sf2_detail {
inline void put16(Bytes& b, unsigned v) {
    b.push_back(std::uint8_t(v));
    b.push_back(std::uint8_t(v >> 8));
}
inline void put32(Bytes& b, std::uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}
// Writes exactly `size` bytes: shorter text is padded with zeros, longer text is cut.
inline void put_text(Bytes& b, const std::string& text, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i)
        b.push_back(i < text.size() ? std::uint8_t(text[i]) : 0);
}
inline void put_chunk(Bytes& out, const std::string& id, const Bytes& data) {
    put_text(out, id, 4);
    put32(out, std::uint32_t(data.size()));
    out.insert(out.end(), data.begin(), data.end());
    // RIFF chunks start on even offsets. The pad byte isn't counted in the size: 3 bytes of data
    // give a size of 3 but take 4.
    if (data.size() % 2) out.push_back(0);
}
inline Bytes list(const std::string& type, const std::vector<NamedChunk>& chunks) {
    Bytes body;
    put_text(body, type, 4);
    for (const auto& [id, data] : chunks)
        put_chunk(body, id, data);
    return body;
}
} // namespace sf2_detail

inline constexpr std::uint32_t TEST_SAMPLE_POINTS = 800; // 8 periods of 100 points
inline constexpr std::uint8_t TEST_ROOT_KEY = 69;

inline SoundFontParts test_soundfont_parts(const std::vector<TestPreset>& presets = {{0, 0}}) {
    using namespace sf2_detail;
    SoundFontParts parts;
    Bytes ifil;
    put16(ifil, 2);
    put16(ifil, 1);
    Bytes isng, inam;
    put_text(isng, "EMU8000", 8);
    put_text(inam, "Test sine", 10);
    parts.info = {{"ifil", ifil}, {"isng", isng}, {"INAM", inam}};

    Bytes smpl;
    for (std::uint32_t i = 0; i < TEST_SAMPLE_POINTS; ++i) {
        // One period is 100 points, which at 44100 points a second gives 441 Hz.
        double v = std::sin(2.0 * 3.14159265358979323846 * i / 100.0);
        put16(smpl, std::uint16_t(std::int16_t(std::lround(v * 16000))));
    }
    // The format asks for at least 46 zero points after each sample, so that interpolation can
    // read past its end.
    for (int i = 0; i < 46; ++i)
        put16(smpl, 0);
    parts.sdta = {{"smpl", smpl}};

    // `pmod` and `imod` hold just their all-zero terminal record of 10 bytes, as no modulators are
    // used.
    Bytes phdr, pbag, pmod(10, 0), pgen, inst, ibag, imod(10, 0), igen, shdr;
    std::uint16_t n = std::uint16_t(presets.size());
    // Preset i owns bag i, which owns generator i, and that one points at instrument 0. With two
    // presets the bags start at generators 0 and 1, and the terminal bag holds 2.
    for (std::uint16_t i = 0; i < n; ++i) {
        put_text(phdr,
                 "Sine " + std::to_string(presets[i].bank) + ":" +
                     std::to_string(presets[i].program),
                 20);
        put16(phdr, presets[i].program);
        put16(phdr, presets[i].bank);
        put16(phdr, i);
        put32(phdr, 0);
        put32(phdr, 0);
        put32(phdr, 0);
        put16(pbag, i);
        put16(pbag, 0);
        put16(pgen, 41); // instrument
        put16(pgen, 0);
    }
    // Each table closes with a terminal record, whose index marks where the last real entry's
    // range ends; without it the last preset would have no end.
    put_text(phdr, "EOP", 20);
    put16(phdr, 0);
    put16(phdr, 0);
    put16(phdr, n);
    put32(phdr, 0);
    put32(phdr, 0);
    put32(phdr, 0);
    put16(pbag, n);
    put16(pbag, 0);
    put32(pgen, 0);

    put_text(inst, "Sine", 20);
    put16(inst, 0);
    put_text(inst, "EOI", 20);
    put16(inst, 1);
    put16(ibag, 0);
    put16(ibag, 0);
    // The terminal bag: the instrument's only zone covers generators 0 to 4, so adding one below
    // means raising this 5.
    put16(ibag, 5);
    put16(ibag, 0);
    // A key range has to be the first generator of its zone. Its low key is the first byte, so
    // 0x7F00 is stored as 00 7F.
    put16(igen, 43); // key range 0..127
    put16(igen, 0x7F00);
    put16(igen, 54); // loop continuously
    put16(igen, 1);
    put16(igen, 38); // volume envelope release: 0.3 s, so released voices ring briefly
    // In timecents: 2^(-2084/1200) is about 0.3.
    put16(igen, std::uint16_t(std::int16_t(-2084)));
    put16(igen, 58); // root key
    put16(igen, TEST_ROOT_KEY);
    // The sample has to be the last generator of its zone, as readers ignore what follows it.
    put16(igen, 53); // sample 0
    put16(igen, 0);
    put32(igen, 0);

    put_text(shdr, "Sine", 20);
    put32(shdr, 0);
    put32(shdr, TEST_SAMPLE_POINTS);
    // Loop start and end, in points: 400 points are four whole periods, so the wave joins without
    // a jump.
    put32(shdr, 200);
    put32(shdr, 600);
    put32(shdr, 44100);
    shdr.push_back(TEST_ROOT_KEY);
    shdr.push_back(0);
    put16(shdr, 0);
    put16(shdr, 1); // mono
    put_text(shdr, "EOS", 20);
    // Fills the terminal record to its 46 bytes, after the 20 of the name.
    for (int i = 0; i < 26; ++i)
        shdr.push_back(0);

    parts.pdta = {{"phdr", phdr}, {"pbag", pbag}, {"pmod", pmod}, {"pgen", pgen}, {"inst", inst},
                  {"ibag", ibag}, {"imod", imod}, {"igen", igen}, {"shdr", shdr}};
    return parts;
}

// The data of one chunk of a chunk list, to damage it in place.
inline Bytes& chunk_data(std::vector<NamedChunk>& chunks, const std::string& id) {
    for (auto& [name, data] : chunks) {
        if (name == id) return data;
    }
    // An id not in the list is appended as an empty chunk. That may reallocate the list and
    // invalidate references returned earlier.
    chunks.emplace_back(id, Bytes{});
    return chunks.back().second;
}

// Overwrites two bytes, low byte first, and never grows the data: an offset past the end throws
// std::out_of_range.
inline void set16(Bytes& data, std::size_t offset, std::uint16_t value) {
    data.at(offset) = std::uint8_t(value);
    data.at(offset + 1) = std::uint8_t(value >> 8);
}

inline Bytes assemble_soundfont(const SoundFontParts& parts) {
    using namespace sf2_detail;
    Bytes body;
    put_text(body, parts.form, 4);
    put_chunk(body, "LIST", list(parts.list_types[0], parts.info));
    put_chunk(body, "LIST", list(parts.list_types[1], parts.sdta));
    put_chunk(body, "LIST", list(parts.list_types[2], parts.pdta));
    Bytes out;
    put_text(out, "RIFF", 4);
    // Counts the form type and the lists, but not the 8 bytes of "RIFF" and the size itself. The
    // body is always even, so it needs no pad byte.
    put32(out, std::uint32_t(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

inline Bytes make_test_soundfont(const std::vector<TestPreset>& presets = {{0, 0}}) {
    return assemble_soundfont(test_soundfont_parts(presets));
}

} // namespace tinklet::testing
