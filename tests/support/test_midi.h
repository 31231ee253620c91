/*
 * Builds a track by appending delta times and raw event bytes through chained calls, then wraps
 * the finished tracks in a header chunk and one length-prefixed chunk per track. Nothing is
 * checked or added on the way, so a test can also produce malformed files.
 */
#pragma once
// Writes Standard MIDI Files in memory for tests.

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace tinklet::testing {

class MidiTrack {
  public:
    // An event after `delta` ticks: its bytes as given (status byte optional for running status).
    MidiTrack& event(std::uint32_t delta, std::initializer_list<std::uint8_t> bytes) {
        variable(delta);
        data_.insert(data_.end(), bytes);
        return *this;
    }
    // The tempo is three bytes, high byte first: 500000 (120 beats per minute) gives 07 A1 20.
    // Bits above the 24th are dropped.
    MidiTrack& tempo(std::uint32_t delta, std::uint32_t microseconds_per_quarter) {
        return event(delta, {0xFF, 0x51, 3, std::uint8_t(microseconds_per_quarter >> 16),
                             std::uint8_t(microseconds_per_quarter >> 8),
                             std::uint8_t(microseconds_per_quarter)});
    }
    // make_midi doesn't add this event, so a well-formed track must call it last.
    MidiTrack& end(std::uint32_t delta = 0) { return event(delta, {0xFF, 0x2F, 0}); }
    const std::vector<std::uint8_t>& bytes() const { return data_; }

  private:
    // Collects 7-bit groups from the lowest up, then writes them reversed; every byte but the last
    // written has its top bit set. 200 becomes 81 48. Five bytes hold any 32-bit value.
    void variable(std::uint32_t v) {
        std::uint8_t buf[5];
        int n = 0;
        buf[n++] = v & 0x7F;
        while (v >>= 7)
            buf[n++] = std::uint8_t(0x80 | (v & 0x7F));
        while (n)
            data_.push_back(buf[--n]);
    }
    std::vector<std::uint8_t> data_;
};

inline void put_be(std::vector<std::uint8_t>& out, std::uint32_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back(std::uint8_t(v >> (8 * i)));
}

inline std::vector<std::uint8_t> make_midi(std::uint16_t format, std::uint16_t division,
                                           const std::vector<MidiTrack>& tracks) {
    std::vector<std::uint8_t> out = {'M', 'T', 'h', 'd', 0, 0, 0, 6};
    put_be(out, format, 2);
    put_be(out, std::uint32_t(tracks.size()), 2);
    put_be(out, division, 2);
    for (const MidiTrack& t : tracks) {
        out.insert(out.end(), {'M', 'T', 'r', 'k'});
        put_be(out, std::uint32_t(t.bytes().size()), 4);
        out.insert(out.end(), t.bytes().begin(), t.bytes().end());
    }
    return out;
}

} // namespace tinklet::testing
