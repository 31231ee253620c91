// Our own Standard MIDI File reader: small, and the exact error texts, the merged-track
// timing and the end-of-file rule (the time of the last channel message) are ours to get
// right. Meta events other than tempo, and system-exclusive events, are skipped.

#include "platform/synth/midi_file.h"

#include "platform/synth/byte_reader.h"

#include <algorithm>
#include <string>

namespace platform::synth {

namespace {

constexpr std::uint32_t DEFAULT_TEMPO = 500000; // microseconds per quarter note (120 bpm)

struct TickEvent {
    std::uint64_t tick;
    std::uint32_t track;
    std::uint32_t order; // position within its track
    bool is_tempo;
    std::uint32_t tempo;
    std::uint8_t status, data1, data2;
};

std::span<const std::uint8_t> read_chunk(ByteReader& in, const char (&type)[5]) {
    auto id = in.fourcc();
    if (!fourcc_is(id, type)) {
        throw ReadError("the chunk type must be '" + std::string(type) + "', but was '" +
                        show_fourcc(id) + "'");
    }
    std::uint32_t size = in.u32be();
    return in.take(size);
}

[[noreturn]] void invalid_track() {
    throw ReadError("the 'MTrk' chunk has invalid data");
}

std::uint32_t read_variable(ByteReader& in) {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        std::uint8_t b = in.u8();
        value = (value << 7) | (b & 0x7F);
        if (!(b & 0x80)) return value;
    }
    invalid_track(); // a variable-length number has at most four bytes
}

void read_track(std::span<const std::uint8_t> data, std::uint32_t track,
                std::vector<TickEvent>& out) {
    ByteReader in(data);
    std::uint64_t tick = 0;
    std::uint8_t running = 0;
    std::uint32_t order = 0;
    while (!in.at_end()) {
        tick += read_variable(in);
        std::uint8_t first = in.u8();
        std::uint8_t status = first;
        bool have_data1 = false;
        if (first < 0x80) {
            if (running == 0) invalid_track(); // running status without a status byte
            status = running;
            have_data1 = true;
        }
        if (status == 0xFF) {
            std::uint8_t type = in.u8();
            std::uint32_t length = read_variable(in);
            auto body = in.take(length);
            if (type == 0x2F) return; // end of track
            if (type == 0x51) {
                if (length != 3) throw ReadError("failed to read the tempo value");
                std::uint32_t tempo =
                    (std::uint32_t(body[0]) << 16) | (std::uint32_t(body[1]) << 8) | body[2];
                out.push_back({tick, track, order++, true, tempo, 0, 0, 0});
            }
            continue;
        }
        if (status == 0xF0 || status == 0xF7) {
            in.skip(read_variable(in));
            continue;
        }
        if (status >= 0xF0)
            invalid_track(); // system common / real-time bytes do not belong in a file
        running = status;
        std::uint8_t data1 = have_data1 ? first : in.u8();
        std::uint8_t command = status & 0xF0;
        std::uint8_t data2 = 0;
        if (command != 0xC0 && command != 0xD0) data2 = in.u8();
        if ((data1 | data2) & 0x80) invalid_track();
        out.push_back({tick, track, order++, false, 0, status, data1, data2});
    }
}

} // namespace

Result<MidiFile> MidiFile::read(std::span<const std::uint8_t> data) {
    try {
        ByteReader in(data);
        auto header = read_chunk(in, "MThd");
        if (header.size() != 6) throw ReadError("the 'MThd' chunk has invalid data");
        ByteReader h(header);
        std::uint16_t format = h.u16be();
        std::uint16_t tracks = h.u16be();
        std::uint16_t division = h.u16be();
        if (format > 1)
            throw ReadError("the format " + std::to_string(format) + " is not supported");
        if (division == 0) throw ReadError("the 'MThd' chunk has invalid data");

        std::vector<TickEvent> events;
        for (std::uint32_t t = 0; t < tracks; ++t)
            read_track(read_chunk(in, "MTrk"), t, events);
        std::stable_sort(events.begin(), events.end(), [](const TickEvent& a, const TickEvent& b) {
            if (a.tick != b.tick) return a.tick < b.tick;
            return a.track < b.track; // within a track the order is kept by the stable sort
        });

        // Seconds per tick: metrical time follows the tempo; SMPTE time is fixed.
        bool smpte = division & 0x8000;
        double smpte_seconds_per_tick = 0;
        if (smpte) {
            int fps = -static_cast<int>(static_cast<std::int8_t>(division >> 8));
            int per_frame = division & 0xFF;
            if (fps <= 0 || per_frame == 0) throw ReadError("the 'MThd' chunk has invalid data");
            double frames = fps == 29 ? 29.97 : fps;
            smpte_seconds_per_tick = 1.0 / (frames * per_frame);
        }
        double seconds_per_tick = smpte ? smpte_seconds_per_tick : DEFAULT_TEMPO / 1e6 / division;

        MidiFile file;
        double time = 0;
        std::uint64_t last_tick = 0;
        for (const TickEvent& e : events) {
            time += static_cast<double>(e.tick - last_tick) * seconds_per_tick;
            last_tick = e.tick;
            if (e.is_tempo) {
                if (!smpte) seconds_per_tick = e.tempo / 1e6 / division;
                continue;
            }
            file.messages_.push_back({time, e.status, e.data1, e.data2});
        }
        return file;
    } catch (const ReadError& e) {
        return make_error(e.what());
    }
}

} // namespace platform::synth
