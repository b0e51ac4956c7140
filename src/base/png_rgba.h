#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/rgba_image.h"
#include "base/status.h"

namespace quelm {

// The most the decoder may allocate for its own work besides the pixels:
// inflate state, rows and the ancillary chunks it reads. Far above what a real
// picture needs, and it stops a small file whose compressed text chunk
// inflates to gigabytes (seconds of work) within a fraction of a second.
inline constexpr std::size_t PNG_DECODER_WORK_LIMIT = std::size_t{32} << 20;
// Decoding runs on the event-loop thread at 15 to 40 ns a pixel: a picture of
// more pixels than 2048 x 2048 (eight times the largest icon size) would hold
// the window for most of a second or, at 10,000 x 10,000, for seconds, so it
// is refused from its header, before anything is allocated.
inline constexpr std::uint64_t PNG_DECODE_PIXEL_LIMIT = std::uint64_t{2048} * 2048;

// PNG bytes of any colour type and bit depth to 8-bit RGBA (tRNS applied, no
// gamma). Only PNG is accepted; the error texts are the decoder's.
Result<RgbaImage> decode_png_rgba(std::span<const std::uint8_t> bytes);

// For the built-in tray picture: a decode failure means the build shipped a
// broken file, so it stops the program (exit code 101) with the reason.
RgbaImage expect_tray_png(Result<RgbaImage> decoded);

}  // namespace quelm
