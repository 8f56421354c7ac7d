/*
 * Provides a GInputStream type, registered once with GObject, that serves an owned byte buffer in
 * pieces of at most kInlinePiece bytes. body_stream_new moves the bytes onto the heap and sets the
 * read offset to zero. Each synchronous read copies from the offset and advances it; a read at the
 * end returns 0. The asynchronous read does the same copy at once and hands the count back through
 * a GTask. finalize frees the buffer and then chains to the parent class.
 */
#include "gtk_body_stream.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

namespace velto::gtk {
namespace {

// parent must stay the first member so a GObject instance can be cast to BodyStream. body is a
// pointer because GObject allocates the instance without running C++ constructors.
struct BodyStream {
    GInputStream parent;
    Bytes* body;  // owned
    gsize offset;
};
struct BodyStreamClass {
    GInputStreamClass parent;
};

GObjectClass* parent_class = nullptr;

BodyStream* self_of(GInputStream* stream) { return reinterpret_cast<BodyStream*>(stream); }

gssize read_piece(GInputStream* stream, void* buffer, gsize count, GCancellable* /*cancellable*/,
                  GError** /*error*/) {
    BodyStream* self = self_of(stream);
    // For example, with count 8192, 470000 bytes and offset 0, the read returns 3584. Near the end
    // it returns the remainder, and once offset equals the size it returns 0, which ends the
    // stream.
    const gsize n = std::min({count, kInlinePiece, self->body->size() - self->offset});
    if (n > 0) {
        std::memcpy(buffer, self->body->data() + self->offset, n);
    }
    self->offset += n;
    return static_cast<gssize>(n);
}

// The default asynchronous read would run on a worker thread; the copy is cheaper than the
// hop. The task still completes from the caller's loop, never inside this call.
void read_piece_async(GInputStream* stream, void* buffer, gsize count, int priority,
                      GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data) {
    GTask* task = g_task_new(stream, cancellable, callback, data);
    g_task_set_priority(task, priority);
    // The read's byte count is stored in the task before this code drops its reference.
    g_task_return_int(task, read_piece(stream, buffer, count, cancellable, nullptr));
    g_object_unref(task);
}

gssize read_piece_finish(GInputStream* /*stream*/, GAsyncResult* result, GError** error) {
    return g_task_propagate_int(G_TASK(result), error);
}

void finalize(GObject* object) {
    delete self_of(G_INPUT_STREAM(object))->body;
    parent_class->finalize(object);
}

void class_init(gpointer klass, gpointer /*data*/) {
    // Kept so finalize can chain up after freeing the body.
    parent_class = G_OBJECT_CLASS(g_type_class_peek_parent(klass));
    G_OBJECT_CLASS(klass)->finalize = finalize;
    auto* input = G_INPUT_STREAM_CLASS(klass);
    input->read_fn = read_piece;
    input->read_async = read_piece_async;
    input->read_finish = read_piece_finish;
}

GType body_stream_type() {
    // A function-local static, so the type is registered only once, on first use.
    static const GType type = g_type_register_static_simple(
        G_TYPE_INPUT_STREAM, "VeltoBodyStream", sizeof(BodyStreamClass), class_init,
        sizeof(BodyStream), nullptr, GTypeFlags{});
    return type;
}

}  // namespace

GInputStream* body_stream_new(Bytes body) {
    auto* self = static_cast<BodyStream*>(g_object_new(body_stream_type(), nullptr));
    // The body is set right after construction, before any caller can read from the stream.
    self->body = new Bytes(std::move(body));
    self->offset = 0;
    return G_INPUT_STREAM(self);
}

}  // namespace velto::gtk
