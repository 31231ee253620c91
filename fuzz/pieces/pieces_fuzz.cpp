// Any bytes as a piece catalogue: reading must never crash, hang or leak, and every catalogue
// it accepts must read back the same from the form the bootstrap reply sends.

#include "app/pieces.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto pieces = app::parse_pieces(text);
    if (!pieces) return 0;
    std::string written = "[";
    bool finite = true;
    for (const auto& piece : *pieces) {
        if (written.size() > 1) written += ',';
        app::write_piece(written, piece);
        finite = finite && std::isfinite(piece.gain); // an infinity is written as null
    }
    written += ']';
    if (!finite) return 0;
    const auto again = app::parse_pieces(written);
    if (!again || *again != *pieces) __builtin_trap();
    return 0;
}
