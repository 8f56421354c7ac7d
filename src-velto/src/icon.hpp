#pragma once
// The program's logo as raw pixels, for windows without an icon of their own.
#include <cstddef>
#include <cstdint>

#include "velto/context.hpp"

namespace kalmir {

inline constexpr std::uint32_t DEFAULT_WINDOW_ICON_SIZE = 256;
inline constexpr std::size_t DEFAULT_WINDOW_ICON_BYTES =
    std::size_t{DEFAULT_WINDOW_ICON_SIZE} * DEFAULT_WINDOW_ICON_SIZE * 4;

// 256 x 256 RGBA, rows top to bottom, fully opaque; drawn by icons/make-icons.py at build time.
extern const velto::Icon DEFAULT_WINDOW_ICON;

// The size of the pixel data the build embedded; build_app_context checks it.
std::size_t default_window_icon_embedded_size();

}  // namespace kalmir
