// The core "image" and "resources" plug-ins.
// image commands:
//   new {rgba: [bytes...], width, height} -> rid
//   from_bytes {bytes: [bytes...]} -> rid (PNG, ICO and the other formats gdk-pixbuf reads)
//   from_path {path} -> rid
//   rgba {rid} -> [bytes...]; size {rid} -> {width, height}
// resources commands: close {rid} -> null (frees an image or any other resource).
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "common.hpp"
#include "image_decode.hpp"
#include "velto/plugins/plugins.hpp"
#include "velto/tray.hpp"

namespace velto::plugins {
namespace {

std::shared_ptr<Image> from_pixbuf(GdkPixbuf* src) {
    GdkPixbuf* pb = gdk_pixbuf_get_has_alpha(src) ? g_object_ref(src)
                                                  : gdk_pixbuf_add_alpha(src, FALSE, 0, 0, 0);
    auto img = std::make_shared<Image>();
    img->width = static_cast<std::uint32_t>(gdk_pixbuf_get_width(pb));
    img->height = static_cast<std::uint32_t>(gdk_pixbuf_get_height(pb));
    auto stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(pb));
    const guint8* px = gdk_pixbuf_read_pixels(pb);
    img->rgba.reserve(std::size_t{img->width} * img->height * 4);
    for (std::uint32_t y = 0; y < img->height; ++y)
        img->rgba.insert(img->rgba.end(), px + y * stride,
                         px + y * stride + std::size_t{img->width} * 4);
    g_object_unref(pb);
    return img;
}

}  // namespace

namespace {

// "size-prepared": a size of 0 x 0 makes the loader stop before it allocates or decodes.
void stop_when_too_large(GdkPixbufLoader* loader, int w, int h, gpointer user) {
    if (image_size_allowed(static_cast<std::uint64_t>(std::max(w, 0)),
                           static_cast<std::uint64_t>(std::max(h, 0))))
        return;
    *static_cast<std::optional<std::pair<int, int>>*>(user) = std::pair{w, h};
    gdk_pixbuf_loader_set_size(loader, 0, 0);
}

}  // namespace

std::shared_ptr<Image> decode_image_bytes(const Bytes& data, std::string& error) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    // The header's size comes first; a size of 0 x 0 makes the loader stop before it
    // allocates or decodes anything.
    std::optional<std::pair<int, int>> too_large;
    g_signal_connect(loader, "size-prepared", G_CALLBACK(stop_when_too_large), &too_large);
    GError* err = nullptr;
    std::shared_ptr<Image> img;
    if (gdk_pixbuf_loader_write(loader, data.data(), data.size(), &err) &&
        gdk_pixbuf_loader_close(loader, &err)) {
        if (GdkPixbuf* pb = gdk_pixbuf_loader_get_pixbuf(loader); pb != nullptr && !too_large)
            img = from_pixbuf(pb);
    } else {
        gdk_pixbuf_loader_close(loader, nullptr);
    }
    if (too_large)
        error = "cannot read the image: " +
                image_too_large_text(static_cast<std::uint64_t>(too_large->first),
                                     static_cast<std::uint64_t>(too_large->second));
    else if (!img)
        error = "cannot read the image: " + std::string(err ? err->message : "unknown format");
    if (err) g_error_free(err);
    g_object_unref(loader);
    return img;
}

namespace {

class ImagePlugin final : public Plugin {
public:
    [[nodiscard]] std::string_view name() const override { return "image"; }
    void initialize(const PluginContext& ctx) override { app_ = ctx.app; }

    void handle(PluginCall call) override {
        guarded(call, [&] {
            Args args(call);
            const auto& c = call.command;
            auto& table = resources(app_);
            if (c == "new") {
                auto rgba = bytes_from_json(args.get("rgba"));
                if (!rgba || args.get("rgba").is_string())
                    throw ArgError{args.error("rgba", "expected an array of bytes")};
                auto w = args.unsigned_int("width"), h = args.unsigned_int("height");
                if (!image_size_allowed(w, h)) {
                    call.resolver.reject_text(image_too_large_text(w, h));
                    return;
                }
                if (rgba->size() != w * h * 4) {
                    call.resolver.reject_text("the RGBA data does not match the width and height");
                    return;
                }
                auto img = std::make_shared<Image>();
                img->width = static_cast<std::uint32_t>(w);
                img->height = static_cast<std::uint32_t>(h);
                img->rgba = std::move(*rgba);
                call.resolver.resolve(table.add(std::move(img)));
            } else if (c == "from_bytes") {
                auto bytes = bytes_from_json(args.get("bytes"));
                if (!bytes) throw ArgError{args.error("bytes", "expected an array of bytes")};
                std::string error;
                auto img = decode_image_bytes(*bytes, error);
                if (!img)
                    call.resolver.reject_text(error);
                else
                    call.resolver.resolve(table.add(std::move(img)));
            } else if (c == "from_path") {
                auto path = args.string("path");
                int w = 0, h = 0;
                if (gdk_pixbuf_get_file_info(path.c_str(), &w, &h) != nullptr &&
                    !image_size_allowed(static_cast<std::uint64_t>(std::max(w, 0)),
                                        static_cast<std::uint64_t>(std::max(h, 0)))) {
                    call.resolver.reject_text(
                        "cannot read the image " + path + ": " +
                        image_too_large_text(static_cast<std::uint64_t>(std::max(w, 0)),
                                             static_cast<std::uint64_t>(std::max(h, 0))));
                    return;
                }
                GError* err = nullptr;
                GdkPixbuf* pb = gdk_pixbuf_new_from_file(path.c_str(), &err);
                if (pb == nullptr) {
                    call.resolver.reject_text(
                        "cannot read the image " + path + ": " +
                        (err ? utf8_lossy(err->message) : std::string("unknown error")));
                    if (err) g_error_free(err);
                    return;
                }
                auto img = from_pixbuf(pb);
                g_object_unref(pb);
                call.resolver.resolve(table.add(std::move(img)));
            } else if (c == "rgba" || c == "size") {
                auto img = table.get_as<Image>(args.rid());
                if (!img)
                    call.resolver.reject_text("unknown image " + std::to_string(args.rid()));
                else if (c == "rgba")
                    call.resolver.resolve(bytes_to_json(img->rgba));
                else
                    call.resolver.resolve(Json{{"width", img->width}, {"height", img->height}});
            } else {
                call.resolver.reject_text("Command " + c + " not found");
            }
        });
    }

private:
    AppHandle app_;
};

class ResourcesPlugin final : public Plugin {
public:
    [[nodiscard]] std::string_view name() const override { return "resources"; }
    void initialize(const PluginContext& ctx) override { app_ = ctx.app; }
    void handle(PluginCall call) override {
        guarded(call, [&] {
            Args args(call);
            if (call.command == "close") {
                resources(app_).close(args.rid());
                call.resolver.resolve(nullptr);
            } else {
                call.resolver.reject_text("Command " + call.command + " not found");
            }
        });
    }

private:
    AppHandle app_;
};

}  // namespace

std::unique_ptr<Plugin> make_image() { return std::make_unique<ImagePlugin>(); }
std::unique_ptr<Plugin> make_resources() { return std::make_unique<ResourcesPlugin>(); }

}  // namespace velto::plugins
