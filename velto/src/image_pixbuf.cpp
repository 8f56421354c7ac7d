// Image loading through gdk-pixbuf.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>

#include "image_loader.hpp"

namespace velto::detail {
namespace {

// Negative dimensions count as 0.
std::uint64_t side(int v) { return static_cast<std::uint64_t>(std::max(v, 0)); }

// Reaches check_size through the signal's user data; refused records that size_ok said no.
struct Loading {
    const SizeCheck* size_ok;
    bool refused = false;
};

// "size-prepared": a size of 0 x 0 makes the loader stop before it allocates or decodes.
void check_size(GdkPixbufLoader* loader, int w, int h, gpointer user) {
    auto* l = static_cast<Loading*>(user);
    if ((*l->size_ok)(side(w), side(h))) return;
    l->refused = true;
    // With 0 x 0 set, the loader stops and yields no pixbuf.
    gdk_pixbuf_loader_set_size(loader, 0, 0);
}

void take_pixbuf(GdkPixbuf* src, const TakePixels& take) {
    // A pixbuf without alpha gets an added alpha channel so rows hold 4 bytes per pixel; either
    // way pb holds one reference, released after take.
    GdkPixbuf* pb = gdk_pixbuf_get_has_alpha(src) ? g_object_ref(src)
                                                  : gdk_pixbuf_add_alpha(src, FALSE, 0, 0, 0);
    PixelRows rows;
    rows.width = static_cast<std::uint32_t>(gdk_pixbuf_get_width(pb));
    rows.height = static_cast<std::uint32_t>(gdk_pixbuf_get_height(pb));
    rows.stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(pb));
    rows.data = gdk_pixbuf_read_pixels(pb);
    take(rows);
    g_object_unref(pb);
}

// Copies the message when there is one, frees err, and always returns false; with err null, *error
// is left as it was.
bool failed(GError* err, std::string* error) {
    if (error && err) *error = err->message;
    g_clear_error(&err);
    return false;
}

}  // namespace

bool load_image(std::span<const std::uint8_t> data, const SizeCheck& size_ok,
                const TakePixels& take, std::string* error) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    Loading loading{&size_ok};
    g_signal_connect(loader, "size-prepared", G_CALLBACK(check_size), &loading);
    GError* err = nullptr;
    bool ok = gdk_pixbuf_loader_write(loader, data.data(), data.size(), &err) &&
              gdk_pixbuf_loader_close(loader, &err);
    // A failed write leaves the loader open, so it is closed here, ignoring errors, before being
    // released.
    if (!ok) gdk_pixbuf_loader_close(loader, nullptr);
    // A refused size yields no pixbuf even if close succeeded; err is then null, so the caller's
    // size record supplies the reason.
    GdkPixbuf* pb = ok && !loading.refused ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    if (pb) take_pixbuf(pb, take);
    g_object_unref(loader);
    return pb ? true : failed(err, error);
}

bool load_image_file(const std::string& path, const SizeCheck& size_ok, const TakePixels& take,
                     std::string* error) {
    // The header's size first, so a huge image is refused before it is decoded.
    int w = 0, h = 0;
    // When the header cannot be read, the check is skipped and gdk_pixbuf_new_from_file decides.
    if (gdk_pixbuf_get_file_info(path.c_str(), &w, &h) != nullptr && !size_ok(side(w), side(h)))
        return false;
    GError* err = nullptr;
    GdkPixbuf* pb = gdk_pixbuf_new_from_file(path.c_str(), &err);
    if (!pb) return failed(err, error);
    take_pixbuf(pb, take);
    g_object_unref(pb);
    return true;
}

}  // namespace velto::detail
