// The scheme answer's body stream: whole bodies arrive in pieces that travel inline, read
// the way WebKit reads them (8 KiB asks, asynchronously, from the main loop).
#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "../gtk/gtk_body_stream.hpp"

namespace velto::gtk {
namespace {

// Reader drives reads the way WebKit does. It keeps one read_async in flight at a time, and each
// callback starts the next one until a read returns 0 or less. inside_call is true only while
// g_input_stream_read_async is running, so completed_inside_call catches any callback that ran
// synchronously inside that call.
struct Reader {
    GMainLoop* loop = nullptr;
    GInputStream* stream = nullptr;
    // Each ask is 8192 bytes, the 8 KiB size WebKit uses.
    std::vector<guint8> buffer = std::vector<guint8>(8192);
    Bytes got;
    // The result of every read, in order, including the final 0 that ends the body.
    std::vector<gssize> pieces;
    bool inside_call = false;
    bool completed_inside_call = false;

    void next() {
        inside_call = true;
        g_input_stream_read_async(stream, buffer.data(), buffer.size(), G_PRIORITY_DEFAULT, nullptr,
                                  on_read, this);
        inside_call = false;
    }
    static void on_read(GObject* source, GAsyncResult* result, gpointer data) {
        auto* r = static_cast<Reader*>(data);
        if (r->inside_call) {
            r->completed_inside_call = true;
        }
        GError* error = nullptr;
        const gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &error);
        ASSERT_EQ(error, nullptr);
        r->pieces.push_back(n);
        // A result of 0 is the end of the body. Quitting here makes g_main_loop_run return in the
        // test, and the stream is not read again.
        if (n <= 0) {
            g_main_loop_quit(r->loop);
            return;
        }
        r->got.insert(r->got.end(), r->buffer.begin(), r->buffer.begin() + n);
        // The next read starts from this callback, so at most one read is ever outstanding.
        r->next();
    }
};

TEST(GtkBodyStream, HandsBodiesOverWholeInInlinePieces) {
    // The sizes are: empty, one byte, exactly one piece, one byte past a piece (forcing a second,
    // one-byte piece), and a body that spans many pieces.
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{kInlinePiece},
                             std::size_t{kInlinePiece} + 1, std::size_t{470'000}}) {
        SCOPED_TRACE(size);
        Bytes body(size);
        for (std::size_t i = 0; i < size; ++i) {
            // The pattern i*31+7 is cut to a byte, so pieces that are dropped, repeated or out of
            // order show up as a mismatch with got.
            body[i] = static_cast<std::uint8_t>(i * 31 + 7);
        }
        GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
        Reader reader;
        reader.loop = loop;
        reader.stream = body_stream_new(body);
        reader.next();
        g_main_loop_run(loop);

        EXPECT_EQ(reader.got, body);
        ASSERT_FALSE(reader.pieces.empty());
        EXPECT_EQ(reader.pieces.back(), 0);  // the end, once
        // Every piece but the last must be non-empty and at most kInlinePiece bytes. The last one
        // is checked separately as the single 0.
        for (std::size_t i = 0; i + 1 < reader.pieces.size(); ++i) {
            EXPECT_GT(reader.pieces[i], 0);
            EXPECT_LE(static_cast<gsize>(reader.pieces[i]), kInlinePiece);
        }
        // GIO callers may rely on the callback never running inside their own call.
        EXPECT_FALSE(reader.completed_inside_call);
        g_object_unref(reader.stream);
        g_main_loop_unref(loop);
    }
}

// The same stream also answers blocking reads. read_all takes all 10000 bytes in one call, and any
// read after that returns 0.
TEST(GtkBodyStream, ReadsSynchronouslyToo) {
    GInputStream* stream = body_stream_new(Bytes(10'000, 0x2a));
    std::vector<guint8> buffer(10'000);
    gsize total = 0;
    ASSERT_TRUE(
        g_input_stream_read_all(stream, buffer.data(), buffer.size(), &total, nullptr, nullptr));
    EXPECT_EQ(total, 10'000U);
    EXPECT_EQ(g_input_stream_read(stream, buffer.data(), buffer.size(), nullptr, nullptr), 0);
    g_object_unref(stream);
}

}  // namespace
}  // namespace velto::gtk
