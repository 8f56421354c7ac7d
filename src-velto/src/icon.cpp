/*
 * Embeds the icon's raw pixel file into the read-only section through the assembler's .incbin and
 * exports two symbols: the pixel start and a 32-bit byte count. The count is taken from the
 * distance between the start label and the end label. DEFAULT_WINDOW_ICON is then a
 * constant-initialised view over those bytes, sized by the expected 256 × 256 × 4 count rather
 * than the embedded one.
 */
#include "icon.hpp"

extern "C" const unsigned char kalmir_default_window_icon_rgba[];
extern "C" const std::uint32_t kalmir_default_window_icon_rgba_size;

#if defined(_WIN32)
// Windows object files use the .rdata section with data/read flags, while other targets use an
// allocatable .rodata section.
#define KALMIR_ICON_SECTION ".pushsection .rdata,\"dr\"\n"
#else
#define KALMIR_ICON_SECTION ".pushsection .rodata,\"a\"\n"
#endif

// The pixels stay in read-only data; the icon's span points into them.
asm(KALMIR_ICON_SECTION
    ".balign 16\n"
    ".globl kalmir_default_window_icon_rgba\n"
    "kalmir_default_window_icon_rgba:\n"
    ".incbin \"" KALMIR_ICON_RGBA_PATH
    "\"\n"
    "1:\n"
    ".balign 4\n"
    ".globl kalmir_default_window_icon_rgba_size\n"
    "kalmir_default_window_icon_rgba_size:\n"
    ".long 1b - kalmir_default_window_icon_rgba\n"
    ".popsection\n");

namespace kalmir {

// constinit makes the icon ready before any dynamic initialisation runs, so code running at
// startup cannot see it empty.
constinit const velto::Icon DEFAULT_WINDOW_ICON{
    DEFAULT_WINDOW_ICON_SIZE, DEFAULT_WINDOW_ICON_SIZE,
    std::span<const std::uint8_t>(kalmir_default_window_icon_rgba, DEFAULT_WINDOW_ICON_BYTES)};

// Returns the count measured by the assembler, which build_app_context compares against
// DEFAULT_WINDOW_ICON_BYTES.
std::size_t default_window_icon_embedded_size() { return kalmir_default_window_icon_rgba_size; }

}  // namespace kalmir
