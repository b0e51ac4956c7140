#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <spng.h>

namespace quelm::testing {

// PNG files made with libspng's encoder, so each colour type and bit depth can
// be fed to the decoder. raw holds the rows in the PNG's own layout
// (16-bit samples big-endian).
std::vector<std::uint8_t> encode_png(const spng_ihdr& ihdr, std::span<const std::uint8_t> raw,
                                     const spng_plte* plte = nullptr, const spng_trns* trns = nullptr);

// A 1-bit grey PNG of width x height, encoded row by row so that even a huge
// one costs only a row buffer to make.
std::vector<std::uint8_t> encode_large_gray_png(std::uint32_t width, std::uint32_t height);

// An 8-bit RGBA PNG of the given pixels (width * height * 4 bytes).
std::vector<std::uint8_t> encode_rgba_png(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba);

// A 2 x 2 RGBA PNG with a compressed text chunk that inflates to text_bytes.
std::vector<std::uint8_t> encode_png_with_text(std::size_t text_bytes);

inline std::string as_text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

}  // namespace quelm::testing

namespace quelm::testing {

// The PNG signature and a lone IHDR chunk: enough for a decoder to read the
// size, nothing to decode.
std::vector<std::uint8_t> png_header_only(std::uint32_t width, std::uint32_t height, std::uint8_t bit_depth,
                                          std::uint8_t color_type);

}  // namespace quelm::testing
