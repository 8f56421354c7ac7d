// Image decoding through gdk-pixbuf.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>

#include "velto/tray.hpp"

namespace velto {
namespace {

// "size-prepared": a size of 0 x 0 makes the loader stop before it allocates or decodes.
void stop_when_too_large(GdkPixbufLoader* loader, int w, int h, gpointer user) {
    // Negative sizes are clamped to 0 before widening, so they cannot wrap to huge values. Allowed
    // sizes return untouched; otherwise the size is recorded for the error text.
    if (image_size_allowed(static_cast<std::uint64_t>(std::max(w, 0)),
                           static_cast<std::uint64_t>(std::max(h, 0))))
        return;
    *static_cast<std::optional<std::pair<int, int>>*>(user) = std::pair{w, h};
    gdk_pixbuf_loader_set_size(loader, 0, 0);
}

}  // namespace

std::optional<Image> decode_image(std::span<const std::uint8_t> data, std::string* error) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    // A size of 0 x 0 stops the loader before it allocates or decodes any pixel.
    std::optional<std::pair<int, int>> too_large;
    // too_large lives on this frame; the signal fires only inside the write and close calls below,
    // so the pointer stays valid.
    g_signal_connect(loader, "size-prepared", G_CALLBACK(stop_when_too_large), &too_large);
    GError* err = nullptr;
    // close runs only when the write succeeded. A size stop leaves pb null even when ok is true.
    bool ok = gdk_pixbuf_loader_write(loader, data.data(), data.size(), &err) &&
              gdk_pixbuf_loader_close(loader, &err);
    GdkPixbuf* pb = ok && !too_large ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    if (!pb) {
        // The size message comes first, then the message from gdk-pixbuf, then "not an image".
        if (error)
            *error = too_large ? image_too_large_text(static_cast<std::uint64_t>(too_large->first),
                                                      static_cast<std::uint64_t>(too_large->second))
                     : err     ? err->message
                               : "not an image";
        g_clear_error(&err);
        // A loader whose write failed has not been closed yet, so it is closed here before its
        // last reference goes.
        if (!ok) gdk_pixbuf_loader_close(loader, nullptr);
        g_object_unref(loader);
        return std::nullopt;
    }
    // Returns a new four-channel pixbuf owned by this function, whatever channels the decoded
    // image had.
    GdkPixbuf* rgba = gdk_pixbuf_add_alpha(pb, FALSE, 0, 0, 0);
    Image img;
    img.width = static_cast<std::uint32_t>(gdk_pixbuf_get_width(rgba));
    img.height = static_cast<std::uint32_t>(gdk_pixbuf_get_height(rgba));
    // Rows may be padded past width × 4. For example, width 3 gives 12 bytes of pixels per row
    // with a possibly larger stride, so only width × 4 bytes of each row are copied into the
    // packed buffer.
    auto stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(rgba));
    const guchar* px = gdk_pixbuf_read_pixels(rgba);
    img.rgba.resize(std::size_t{img.width} * img.height * 4);
    for (std::size_t y = 0; y < img.height; ++y)
        std::copy_n(px + y * stride, std::size_t{img.width} * 4,
                    img.rgba.data() + y * img.width * 4);
    g_object_unref(rgba);
    // pb belongs to the loader, so only rgba and the loader are released.
    g_object_unref(loader);
    return img;
}

}  // namespace velto
