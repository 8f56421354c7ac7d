#pragma once
// Images the page refers to by resource id (ResourceTable).
#include <cstdint>
#include <memory>

#include "velto/json.hpp"

namespace velto::plugins {

struct Image {
    std::uint32_t width = 0, height = 0;
    Bytes rgba;  // rows top to bottom, four bytes a pixel
};

}  // namespace velto::plugins
