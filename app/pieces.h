#pragma once
// The piece catalogue: the MIDI pieces that the background music can play, read once at start
// from "pieces.json" in the resource folder "pieces" and never changed during a run.

#include "platform/result.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace app {

// Field order is the key order of the JSON form and the element order of the array form.
struct PieceInfo {
    std::string id;
    std::string title;
    std::string composer;
    std::string file; // relative to the pieces folder
    float gain = 1.0f;
    std::int32_t transpose = 0; // not range-checked here; clamped where it is applied
    std::string source;
    std::string license;

    friend bool operator==(const PieceInfo&, const PieceInfo&) = default;
};

// The catalogue in file order. Never fails: a missing or unreadable file, or any fault in it
// (one bad entry included), gives an empty catalogue.
std::vector<PieceInfo> load_pieces(const std::filesystem::path& pieces_dir);

// The catalogue's text: an array of entries, each an object or an array of its values.
platform::Result<std::vector<PieceInfo>> parse_pieces(std::string_view text);

// The compact JSON object of an entry with all eight keys in field order.
void write_piece(std::string& out, const PieceInfo& piece);

} // namespace app
