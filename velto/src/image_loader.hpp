#pragma once
// The platform's part of image decoding (image_pixbuf.cpp with gdk-pixbuf); image.cpp holds
// the rest: the size limit, the texts and the RGBA copy.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace velto::detail {

// Decoded pixels as the loader holds them: RGBA rows, stride bytes apart.
struct PixelRows {
    std::uint32_t width = 0, height = 0;
    std::size_t stride = 0;
    const std::uint8_t* data = nullptr;
};

// Gets the size from the header before anything is decoded: false stops the loader.
using SizeCheck = std::function<bool(std::uint64_t width, std::uint64_t height)>;
// Gets the pixels once decoded; they live as long as the call.
using TakePixels = std::function<void(const PixelRows&)>;

// False with *error (the loader's own text, possibly empty) when nothing was taken.
bool load_image(std::span<const std::uint8_t> data, const SizeCheck& size_ok,
                const TakePixels& take, std::string* error);
bool load_image_file(const std::string& path, const SizeCheck& size_ok, const TakePixels& take,
                     std::string* error);

}  // namespace velto::detail
