#pragma once
// The body of a scheme answer as a GInputStream (gtk_app.cpp).
#include <gio/gio.h>

#include "velto/json.hpp"

namespace velto::gtk {

// WebKit reads an answer 8 KiB at a time and sends each read to the web process as one
// message; a message over 4 KiB goes in a shared memory region of its own, mapped and
// unmapped on both sides for every message, which costs far more than the copy (about
// 30 ms for a 470 KB script). Reads of this stream return at most this much, so each piece
// travels inline. A short read is part of the stream contract, so readers see no change.
inline constexpr gsize kInlinePiece = 3584;

// A stream over body that it owns; the caller holds the one reference.
GInputStream* body_stream_new(Bytes body);

}  // namespace velto::gtk
