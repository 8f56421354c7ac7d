// The core "image" and "resources" plug-ins.
// image commands:
//   new {rgba: [bytes...], width, height} -> rid
//   from_bytes {bytes: [bytes...]} -> rid (PNG, ICO and the other formats the loader reads)
//   from_path {path} -> rid (a regular file only; read on the runtime, never on the caller's
//       thread, and opened without waiting, so a FIFO or device at the path cannot hang it)
//   rgba {rid} -> [bytes...]; size {rid} -> {width, height}
// resources commands: close {rid} -> null (frees an image or any other resource).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <asio/post.hpp>
#include <cerrno>
#include <cstring>
#include <utility>

#include "common.hpp"
#include "image_decode.hpp"
#include "velto/image.hpp"
#include "velto/plugins/plugins.hpp"

namespace velto::plugins {

std::shared_ptr<Image> decode_image_bytes(const Bytes& data, std::string& error) {
    auto img = decode_image(data, &error);
    if (!img) {
        error = "cannot read the image: " + error;
        return nullptr;
    }
    return std::make_shared<Image>(std::move(*img));
}

namespace {

// The image in the regular file at path. The file is opened once, without blocking and
// checked there; the decoder then reads that same file through the descriptor.
std::shared_ptr<Image> decode_regular_file(const std::string& path, std::string& error) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        error = std::strerror(errno);
        return nullptr;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        error = "not a regular file";
        return nullptr;
    }
    auto img = decode_image_file("/proc/self/fd/" + std::to_string(fd), &error);
    close(fd);
    if (!img) return nullptr;
    return std::make_shared<Image>(std::move(*img));
}

class ImagePlugin final : public Plugin {
public:
    [[nodiscard]] std::string_view name() const override { return "image"; }
    void initialize(const PluginContext& ctx) override { app_ = ctx.app; }

    void handle(PluginCall call) override {
        auto* table = &resources(app_);
        // A file is read on the runtime: the caller may be the window's thread. The task holds
        // no reference to the application, so it is never let go on a runtime thread.
        if (call.command == "from_path" && app_.core() != nullptr)
            asio::post(app_.executor(), [table, call = std::move(call)] { run(*table, call); });
        else
            run(*table, call);
    }

private:
    static void run(velto::ResourceTable& table, const PluginCall& call) {
        guarded(call, [&] {
            Args args(call);
            const auto& c = call.command;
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
                std::string error;
                auto img = decode_regular_file(path, error);
                if (!img) {
                    call.resolver.reject_text("cannot read the image " + path + ": " +
                                              utf8_lossy(error));
                    return;
                }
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
