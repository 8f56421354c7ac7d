/*
 * Decodes image bytes or files into tightly packed RGBA through the platform loader. Images whose
 * header size fails image_size_allowed are refused, and loader failures become error texts.
 */
#include <algorithm>
#include <utility>

#include "image_loader.hpp"
#include "velto/image.hpp"

namespace velto {
namespace {

template <typename Load>
std::optional<Image> decode_with(Load load, std::string* error) {
    std::optional<std::pair<std::uint64_t, std::uint64_t>> too_large;
    auto size_ok = [&](std::uint64_t w, std::uint64_t h) {
        if (image_size_allowed(w, h)) return true;
        too_large = std::pair{w, h};
        return false;
    };
    std::optional<Image> img;
    auto take = [&](const detail::PixelRows& rows) {
        auto& out = img.emplace();
        out.width = rows.width;
        out.height = rows.height;
        // Rows are copied without the loader's stride padding: width 3 gives 12 bytes per row
        // whether stride is 12 or 16.
        const std::size_t row = std::size_t{rows.width} * 4;
        out.rgba.resize(row * rows.height);
        for (std::size_t y = 0; y < rows.height; ++y)
            std::copy_n(rows.data + y * rows.stride, row, out.rgba.data() + y * row);
    };
    std::string why;
    // Success needs the loader to return true, pixels to have been taken and no size refusal. For
    // the error, a refused size wins over the loader's text, and an empty text becomes "not an
    // image".
    if (load(size_ok, take, &why) && img && !too_large) return img;
    if (error)
        *error = too_large     ? image_too_large_text(too_large->first, too_large->second)
                 : why.empty() ? "not an image"
                               : why;
    return std::nullopt;
}

}  // namespace

std::optional<Image> decode_image(std::span<const std::uint8_t> data, std::string* error) {
    return decode_with(
        [data](const auto& size_ok, const auto& take, std::string* why) {
            return detail::load_image(data, size_ok, take, why);
        },
        error);
}

std::optional<Image> decode_image_file(const std::string& path, std::string* error) {
    return decode_with(
        [&path](const auto& size_ok, const auto& take, std::string* why) {
            return detail::load_image_file(path, size_ok, take, why);
        },
        error);
}

}  // namespace velto
