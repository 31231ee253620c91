#pragma once
// Bounds-checked little- and big-endian reads over a byte span, shared by the SoundFont and
// MIDI readers. A read past the end throws ReadError, which each reader turns into its error
// result; nothing ever reads outside the span.

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>

namespace platform::synth {

struct ReadError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

inline constexpr const char* END_OF_DATA = "the data ends unexpectedly";

// A four-character code as it is shown in error texts: printable ASCII as is, any other byte
// as \xNN.
std::string show_fourcc(std::span<const std::uint8_t, 4> code);

class ByteReader {
  public:
    explicit ByteReader(std::span<const std::uint8_t> data) : data_(data) {}

    std::size_t position() const noexcept { return pos_; }
    std::size_t remaining() const noexcept { return data_.size() - pos_; }
    bool at_end() const noexcept { return pos_ >= data_.size(); }

    std::span<const std::uint8_t> take(std::size_t count) {
        if (count > remaining()) throw ReadError(END_OF_DATA);
        auto out = data_.subspan(pos_, count);
        pos_ += count;
        return out;
    }
    void skip(std::size_t count) { (void)take(count); }
    std::uint8_t u8() { return take(1)[0]; }
    std::uint16_t u16le() {
        auto b = take(2);
        return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
    }
    std::uint32_t u32le() {
        auto b = take(4);
        return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
               (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
    }
    std::uint16_t u16be() {
        auto b = take(2);
        return static_cast<std::uint16_t>((b[0] << 8) | b[1]);
    }
    std::uint32_t u32be() {
        auto b = take(4);
        return (static_cast<std::uint32_t>(b[0]) << 24) | (static_cast<std::uint32_t>(b[1]) << 16) |
               (static_cast<std::uint32_t>(b[2]) << 8) | static_cast<std::uint32_t>(b[3]);
    }
    std::span<const std::uint8_t, 4> fourcc() { return take(4).first<4>(); }

  private:
    std::span<const std::uint8_t> data_;
    std::size_t pos_ = 0;
};

inline bool fourcc_is(std::span<const std::uint8_t, 4> code, const char (&text)[5]) noexcept {
    return code[0] == std::uint8_t(text[0]) && code[1] == std::uint8_t(text[1]) &&
           code[2] == std::uint8_t(text[2]) && code[3] == std::uint8_t(text[3]);
}

} // namespace platform::synth
