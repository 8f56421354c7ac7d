#pragma once
// The shell's image decoder as the image, menu and tray plug-ins answer with it.
#include <memory>
#include <string>

#include "velto/image.hpp"
#include "velto/json.hpp"

namespace velto::plugins {

// Bytes as velto::decode_image reads them; none with error set to the text for the page.
std::shared_ptr<Image> decode_image_bytes(const Bytes& data, std::string& error);

}  // namespace velto::plugins
