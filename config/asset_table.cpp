/*
 * Serves stored front-end files: a path is looked up in the constant table and its bytes go
 * through Brotli's streaming decoder into a buffer that grows as needed, so the original size need
 * not be stored. Script hashes are copied out of the same table, the shared ones first. A failed
 * lookup or decode gives an empty optional, not partial output.
 */
#include "config/asset_table.h"

#include <brotli/decode.h>

#include <memory>

namespace config {

std::optional<std::vector<std::uint8_t>> brotli_decompress(std::string_view stored) {
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!decoder) return std::nullopt;
    // A first guess only: 1000 stored bytes give 4256. The added 256 keeps the buffer non-empty
    // for empty input, since doubling zero would never grow it.
    std::vector<std::uint8_t> out(stored.size() * 4 + 256);
    std::size_t available_in = stored.size();
    auto next_in = reinterpret_cast<const std::uint8_t*>(stored.data());
    std::size_t produced = 0;
    while (true) {
        // Worked out afresh on each pass because the resize below may move the buffer; the input
        // pointer and count carry on from where the decoder left them.
        std::size_t available_out = out.size() - produced;
        std::uint8_t* next_out = out.data() + produced;
        const BrotliDecoderResult r = BrotliDecoderDecompressStream(
            decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
        produced = out.size() - available_out;
        switch (r) {
        case BROTLI_DECODER_RESULT_SUCCESS:
            // Bytes after the end of the stream mean the stored file is not what was written.
            if (available_in != 0) return std::nullopt;
            // Cuts off the unused tail of the buffer.
            out.resize(produced);
            return out;
        case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
            out.resize(out.size() * 2);
            break;
        case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT: // truncated
        case BROTLI_DECODER_RESULT_ERROR:
            return std::nullopt;
        }
    }
}

std::optional<std::vector<std::uint8_t>> EmbeddedAssetTable::get(std::string_view path) const {
    const StoredFile* file = data_->files.find(path);
    if (!file) return std::nullopt;
    return brotli_decompress(file->stored);
}

std::vector<EmbeddedAssetTable::Entry> EmbeddedAssetTable::enumerate() const {
    std::vector<Entry> entries;
    entries.reserve(data_->files.entries.size());
    for (const StoredFile& f : data_->files.entries)
        entries.push_back({f.path, f.stored});
    return entries;
}

std::vector<std::string> EmbeddedAssetTable::hashes(std::string_view page_path) const {
    std::vector<std::string> out(data_->global_script_hashes.begin(),
                                 data_->global_script_hashes.end());
    if (const PageHashes* page = data_->pages.find(page_path))
        out.insert(out.end(), page->hashes.begin(), page->hashes.end());
    return out;
}

} // namespace config
