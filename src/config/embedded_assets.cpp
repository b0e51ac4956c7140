#include "config/embedded_assets.h"

#include <brotli/decode.h>

#include <cstdint>

namespace quelm {

EmbeddedAssets make_embedded_assets() {
    auto stored = detail::stored_start_pages();
    return EmbeddedAssets{{stored.begin(), stored.end()}, {}, {}};
}

namespace {

std::optional<std::string> brotli_decompress(std::string_view stream) {
    BrotliDecoderState* decoder = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!decoder) return std::nullopt;
    std::string out;
    std::size_t available_in = stream.size();
    auto next_in = reinterpret_cast<const std::uint8_t*>(stream.data());
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    char chunk[8192];
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        std::size_t available_out = sizeof chunk;
        auto next_out = reinterpret_cast<std::uint8_t*>(chunk);
        result = BrotliDecoderDecompressStream(decoder, &available_in, &next_in, &available_out, &next_out, nullptr);
        out.append(chunk, sizeof chunk - available_out);
    }
    BrotliDecoderDestroyInstance(decoder);
    if (result != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
    return out;
}

}  // namespace

std::optional<std::string> lookup_asset(const EmbeddedAssets& assets, std::string_view key) {
    for (const EmbeddedAsset& entry : assets.entries)
        if (entry.key == key) return brotli_decompress(entry.brotli);
    return std::nullopt;
}

std::span<const EmbeddedAsset> list_assets(const EmbeddedAssets& assets) { return assets.entries; }

std::vector<std::string> asset_csp_hashes(const EmbeddedAssets& assets, std::string_view page_path) {
    std::vector<std::string> hashes = assets.globalCspHashes;
    if (auto page = assets.pageCspHashes.find(std::string(page_path)); page != assets.pageCspHashes.end())
        hashes.insert(hashes.end(), page->second.begin(), page->second.end());
    return hashes;
}

}  // namespace quelm
