#include "app/pieces.h"

#include "app/files.h"
#include "platform/json/read.h"
#include "platform/json/write.h"

#include <array>

namespace app {
namespace {

namespace json = platform::json;

constexpr std::array<std::string_view, 8> KEYS{"id",   "title",     "composer", "file",
                                               "gain", "transpose", "source",   "license"};
// "id", "title", "composer" and "file" must be given.
constexpr json::FieldMask REQUIRED = 0b1111;

platform::Result<void> read_text(std::string& into, const json::Value& value) {
    auto text = json::read_string(value);
    if (!text) return platform::make_error(text.error());
    into = std::move(*text);
    return {};
}

platform::Result<PieceInfo> read_piece(const json::Value& value) {
    PieceInfo piece;
    auto given = json::read_record(
        value, KEYS, [&](std::size_t field, const json::Value& v) -> platform::Result<void> {
            switch (field) {
            case 0:
                return read_text(piece.id, v);
            case 1:
                return read_text(piece.title, v);
            case 2:
                return read_text(piece.composer, v);
            case 3:
                return read_text(piece.file, v);
            case 4: {
                auto gain = json::read_single(v);
                if (!gain) return platform::make_error(gain.error());
                piece.gain = *gain;
                return {};
            }
            case 5: {
                auto transpose = json::read_int32(v);
                if (!transpose) return platform::make_error(transpose.error());
                piece.transpose = *transpose;
                return {};
            }
            case 6:
                return read_text(piece.source, v);
            default:
                return read_text(piece.license, v);
            }
        });
    if (!given) return platform::make_error(given.error());
    if ((*given & REQUIRED) != REQUIRED)
        return platform::make_error("an entry needs \"id\", \"title\", \"composer\" and \"file\"");
    return piece;
}

} // namespace

platform::Result<std::vector<PieceInfo>> parse_pieces(std::string_view text) {
    auto doc = json::parse(text);
    if (!doc) return platform::make_error(doc.error());
    const auto* entries = doc->as_array();
    if (!entries) return platform::make_error("the catalogue must be an array");
    std::vector<PieceInfo> pieces;
    pieces.reserve(entries->size());
    for (const auto& entry : *entries) {
        auto piece = read_piece(entry);
        if (!piece) return platform::make_error(piece.error());
        pieces.push_back(std::move(*piece));
    }
    return pieces;
}

std::vector<PieceInfo> load_pieces(const std::filesystem::path& pieces_dir) {
    auto bytes = read_file(pieces_dir / "pieces.json");
    if (!bytes) return {};
    auto pieces = parse_pieces(*bytes);
    return pieces ? std::move(*pieces) : std::vector<PieceInfo>{};
}

void write_piece(std::string& out, const PieceInfo& piece) {
    json::ObjectWriter w(out, json::ObjectWriter::Style::Compact);
    json::write_string(w.key("id"), piece.id);
    json::write_string(w.key("title"), piece.title);
    json::write_string(w.key("composer"), piece.composer);
    json::write_string(w.key("file"), piece.file);
    json::write_single(w.key("gain"), piece.gain);
    json::write_int(w.key("transpose"), piece.transpose);
    json::write_string(w.key("source"), piece.source);
    json::write_string(w.key("license"), piece.license);
    w.end();
}

} // namespace app
