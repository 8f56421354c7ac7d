#pragma once
// Image decoding shared by the image and tray plug-ins.
#include <memory>
#include <string>

#include "velto/json.hpp"
#include "velto/tray.hpp"

namespace velto::plugins {

// PNG, ICO and the other formats gdk-pixbuf reads, as RGBA; none with error set.
std::shared_ptr<Image> decode_image_bytes(const Bytes& data, std::string& error);

}  // namespace velto::plugins
