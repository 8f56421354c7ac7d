#pragma once
// Images as RGBA pixels, and the one decoder of encoded images (PNG, ICO and whatever else the
// platform's image loader reads) that tray icons, window icons and the image plug-in share.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "velto/json.hpp"
#include "velto/resources.hpp"

namespace velto {

struct Image : Resource {
    std::uint32_t width = 0, height = 0;
    Bytes rgba;  // rows top to bottom, four bytes a pixel
};

// The largest image decoded or made: its RGBA form stays within 64 MiB, and the check comes
// from the header, before any pixel is decoded.
inline constexpr std::uint64_t kMaxImageSide = 16384;
inline constexpr std::uint64_t kMaxImagePixels = 16ull * 1024 * 1024;
inline bool image_size_allowed(std::uint64_t width, std::uint64_t height) {
    return width > 0 && height > 0 && width <= kMaxImageSide && height <= kMaxImageSide &&
           width * height <= kMaxImagePixels;
}
inline std::string image_too_large_text(std::uint64_t width, std::uint64_t height) {
    return "the image is too large: " + std::to_string(width) + " x " + std::to_string(height) +
           " pixels (at most " + std::to_string(kMaxImageSide) + " a side and " +
           std::to_string(kMaxImagePixels) + " in all)";
}

// The image in data (or in the file at path) as RGBA; none and *error (the reason alone) when
// it is no image the loader reads or is beyond image_size_allowed.
std::optional<Image> decode_image(std::span<const std::uint8_t> data, std::string* error);
std::optional<Image> decode_image_file(const std::string& path, std::string* error);

}  // namespace velto
