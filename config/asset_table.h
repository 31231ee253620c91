#pragma once
// The embedded front-end files: brotli-compressed bytes laid out at build time in a
// perfect-hash map by path, the SHA-256 hashes of the script files, and a second map from each
// page to the hashes of its inline scripts. The desktop layer reads them through its
// AssetSource interface.

#include "config/perfect_hash.h"
#include "platform/desktop/context.h"

#include <span>
#include <string_view>

namespace config {

struct StoredFile {
    std::string_view path;   // absolute within the front end: "/index.html"
    std::string_view stored; // brotli (RFC 7932)
};

struct PageHashes {
    std::string_view path;
    std::span<const std::string_view> hashes; // "'sha256-<base64>'"
};

// What the build tool generates: constant data only.
struct AssetTableData {
    PerfectHashMap<StoredFile> files;
    std::span<const std::string_view> global_script_hashes; // in path order
    PerfectHashMap<PageHashes> pages;
};

class EmbeddedAssetTable final : public platform::desktop::AssetSource {
  public:
    explicit EmbeddedAssetTable(const AssetTableData& data) noexcept : data_(&data) {}

    // Nothing to prepare: the data is constant.
    void setup() override {}
    // The decompressed bytes, or nothing for an unknown path or a stored file that does not
    // decompress.
    std::optional<std::vector<std::uint8_t>> get(std::string_view path) const override;
    // Every (path, stored bytes) entry in slot order.
    std::vector<Entry> enumerate() const override;
    // The global script hashes followed by the page's own (none for an unknown page).
    std::vector<std::string> hashes(std::string_view page_path) const override;

  private:
    const AssetTableData* data_;
};

// Brotli decompression of a whole stored file; nothing when the data is not one complete
// brotli stream.
std::optional<std::vector<std::uint8_t>> brotli_decompress(std::string_view stored);

} // namespace config
