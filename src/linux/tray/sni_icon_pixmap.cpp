/*
 * Converts an RGBA image into the single-entry IconPixmap array a StatusNotifierItem expects,
 * reordering the bytes of each pixel; an image whose size and pixel count disagree yields an empty
 * array.
 */
#include "linux/tray/sni_icon_pixmap.h"

#include <cstdint>
#include <vector>

namespace quelm::linux_shell {

GVariantPtr icon_pixmap_variant(const RgbaImage& image) {
    GVariantBuilder pixmaps;
    g_variant_builder_init(&pixmaps, G_VARIANT_TYPE("a(iiay)"));
    // For example, a 2×3 image must have exactly 24 bytes; any other count leaves the array empty.
    if (image.width > 0 && image.height > 0 && image.pixels.size() == std::size_t{image.width} * image.height * 4) {
        std::vector<std::uint8_t> argb(image.pixels.size());
        for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
            // Each pixel's bytes R,G,B,A become A,R,G,B, which is ARGB32 with its most significant
            // byte first.
            argb[i] = image.pixels[i + 3];
            argb[i + 1] = image.pixels[i];
            argb[i + 2] = image.pixels[i + 1];
            argb[i + 3] = image.pixels[i + 2];
        }
        // The builder consumes the floating array.
        GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
        g_variant_builder_add(&pixmaps, "(ii@ay)", static_cast<gint32>(image.width),
                              static_cast<gint32>(image.height), bytes);
    }
    return adopt_variant(g_variant_builder_end(&pixmaps));
}

}  // namespace quelm::linux_shell
