/*
 * Tests the app, image and path plug-ins through testing::call. The app plug-in answers from the
 * AppContext and hands out its default icon as a resource id; the image plug-in reads that id and
 * the resources plug-in closes it. The image plug-in builds images from RGBA, PNG bytes or a path,
 * and it refuses oversized sizes read from the PNG header before decoding. It also opens only
 * regular files, without blocking and off the caller's thread. The path plug-in is checked on text
 * operations and on an AppData directory built from XDG_DATA_HOME.
 */
#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "fixture.hpp"
#include "semver.hpp"
#include "velto/context.hpp"
#include "velto/image.hpp"
#include "velto/plugins/plugins.hpp"

namespace velto::plugins {
namespace {

TEST(App, AnswersFromTheContext) {
    // 2 x 2 RGBA, so 2 * 2 * 4 = 16 bytes; "rgba" must give back exactly these.
    static const std::uint8_t pixels[] = {255, 0, 0,   255, 0, 255, 0, 255,
                                          0,   0, 255, 255, 9, 9,   9, 255};
    AppContext context;
    context.config.product_name = "kalmir";
    context.config.version = "1.14.3";
    context.config.identifier = "com.anonymous.kalmir";
    context.package.version = *parse_semver("1.14.3");
    context.default_window_icon = Icon{2, 2, pixels};
    auto app = make_app();
    app->initialize(PluginContext{AppHandle(), &context, nullptr});
    struct Case {
        const char* command;
        Json expected;
    } cases[] = {{"version", "1.14.3"},
                 {"name", "kalmir"},
                 {"identifier", "com.anonymous.kalmir"},
                 {"velto_version", kVeltoVersion},
                 {"bundle_type", nullptr}};
    // bundle_type is never set in this context and is expected as null.
    for (const auto& c : cases)
        EXPECT_EQ(testing::call(*app, c.command).value, c.expected) << c.command;

    auto image = make_image();
    auto resources = make_resources();
    // The icon comes back as a numeric resource id.
    auto rid = testing::call(*app, "default_window_icon");
    ASSERT_TRUE(rid.ok && rid.value.is_number()) << rid.value.dump();
    EXPECT_EQ(testing::call(*image, "size", {{"rid", rid.value}}).value,
              (Json{{"width", 2}, {"height", 2}}));
    auto rgba = testing::call(*image, "rgba", {{"rid", rid.value}});
    EXPECT_EQ(rgba.value, Json(Bytes(std::begin(pixels), std::end(pixels))));
    // Closing the id through the resources plug-in also makes it unknown to the image plug-in, so
    // the test expects both to share one resource table.
    EXPECT_TRUE(testing::call(*resources, "close", {{"rid", rid.value}}).ok);
    EXPECT_FALSE(testing::call(*image, "size", {{"rid", rid.value}}).ok);
}

// A 5 x 4 PNG, every pixel 0x11223344 (RGBA).
Bytes small_png() {
    // 8-bit RGB with alpha; gdk_pixbuf_fill takes the colour as 0xRRGGBBAA. If the save fails the
    // result is empty, and each caller asserts against that.
    GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 5, 4);
    gdk_pixbuf_fill(pb, 0x11223344);
    gchar* buf = nullptr;
    gsize len = 0;
    Bytes png;
    if (gdk_pixbuf_save_to_buffer(pb, &buf, &len, "png", nullptr, nullptr))
        png.assign(reinterpret_cast<std::uint8_t*>(buf),
                   reinterpret_cast<std::uint8_t*>(buf) + len);
    g_free(buf);
    g_object_unref(pb);
    return png;
}

TEST(Image, MakesAndDecodesImages) {
    auto image = make_image();
    // 3 * 1 * 4 = 12 bytes matches width x height x 4; 5 bytes for the same size, and a 0 x 0
    // image, are refused.
    auto rid =
        testing::call(*image, "new", {{"rgba", Bytes(3 * 1 * 4, 7)}, {"width", 3}, {"height", 1}});
    ASSERT_TRUE(rid.ok);
    EXPECT_EQ(testing::call(*image, "size", {{"rid", rid.value}}).value,
              (Json{{"width", 3}, {"height", 1}}));
    EXPECT_FALSE(
        testing::call(*image, "new", {{"rgba", Bytes(5, 0)}, {"width", 3}, {"height", 1}}).ok);
    EXPECT_FALSE(testing::call(*image, "new", {{"rgba", Bytes{}}, {"width", 0}, {"height", 0}}).ok);

    const Bytes png = small_png();
    ASSERT_FALSE(png.empty());
    auto decoded = testing::call(*image, "from_bytes", {{"bytes", png}});
    ASSERT_TRUE(decoded.ok) << decoded.value.dump();
    EXPECT_EQ(testing::call(*image, "size", {{"rid", decoded.value}}).value,
              (Json{{"width", 5}, {"height", 4}}));
    auto px = testing::call(*image, "rgba", {{"rid", decoded.value}}).value;
    // 5 * 4 * 4 = 80 bytes; bytes 0 and 3 are the first pixel's red and alpha.
    ASSERT_EQ(px.size(), 5u * 4 * 4);
    EXPECT_EQ(px[0], 0x11);
    EXPECT_EQ(px[3], 0x44);
    // Three bytes are no image, and a missing path fails.
    EXPECT_FALSE(testing::call(*image, "from_bytes", {{"bytes", Bytes{1, 2, 3}}}).ok);
    EXPECT_FALSE(testing::call(*image, "from_path", {{"path", "/nonexistent.png"}}).ok);
}

// png with the size in its header set to width x height (pixel data left as it was).
Bytes with_header_size(Bytes png, std::uint32_t width, std::uint32_t height) {
    // Writes big-endian, PNG's byte order.
    auto put = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            png[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
    };
    // After the 8-byte signature and the IHDR chunk's 4-byte length and 4-byte type, the width
    // sits at 16 and the height at 20.
    put(16, width);
    put(20, height);
    std::uint32_t crc = 0xFFFFFFFFu;  // over the chunk type and data: bytes 12..28
    // A bit-by-bit CRC-32, as PNG defines it, over the type and the 13 data bytes; without the new
    // CRC at 29 a decoder would reject the chunk before looking at the size.
    for (std::size_t i = 12; i < 29; ++i) {
        crc ^= png[i];
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    put(29, ~crc);
    return png;
}

TEST(Image, RefusesHugeSizesFromTheHeaderBeforeDecoding) {
    const Bytes png = small_png();
    ASSERT_FALSE(png.empty());

    testing::TempDir dir;
    auto image = make_image();
    // The cases allow 16384 on a side and 4096 x 4096 = 16,777,216 pixels in all. So 4097 x 4096 =
    // 16,781,312 is too large, as is 16385 on either side.
    struct Case {
        std::uint32_t width, height;
        bool too_large;
    } cases[] = {{5, 4, false},        {4096, 4096, false},   {16384, 1, false},
                 {4097, 4096, true},   {16385, 1, true},      {1, 16385, true},
                 {60000, 60000, true}, {500000, 500000, true}};
    for (const auto& c : cases) {
        auto bytes = with_header_size(png, c.width, c.height);
        auto name = std::to_string(c.width) + "x" + std::to_string(c.height);
        auto file = dir.path() / (name + ".png");
        testing::write_file(file, std::string(bytes.begin(), bytes.end()));
        auto from_bytes = testing::call(*image, "from_bytes", {{"bytes", bytes}});
        auto from_path = testing::call(*image, "from_path", {{"path", file.string()}});
        // Only the "too large" verdict is compared, and bytes and path must agree on it; a small
        // file with a false header may fail for other reasons.
        for (const auto* a : {&from_bytes, &from_path}) {
            EXPECT_EQ(a->error().find("too large") != std::string::npos, c.too_large)
                << name << ": " << a->value.dump();
            if (c.too_large) {
                EXPECT_FALSE(a->ok) << name;
            }
        }
        // The shell's own callers (tray and window icons) use the same decoder.
        std::string why;
        auto img = velto::decode_image(bytes, &why);
        EXPECT_EQ(why.find("too large") != std::string::npos, c.too_large) << name << ": " << why;
        if (c.too_large) {
            EXPECT_FALSE(img) << name;
        }
    }
    // The untouched PNG still decodes, so the refusals above come from the header sizes.
    EXPECT_TRUE(testing::call(*image, "from_bytes", {{"bytes", png}}).ok);
    // The buffer is empty yet the error names the size, so "new" checks the dimensions first.
    auto made = testing::call(*image, "new", {{"rgba", Bytes{}}, {"width", 16385}, {"height", 1}});
    EXPECT_NE(made.error().find("too large"), std::string::npos) << made.value.dump();
}

// The page names any path: only a regular file is read, opened without waiting (a FIFO used to
// block the window's thread in open), and the work is done on the runtime, not the caller's thread.
TEST(Image, ReadsOnlyRegularFilesOffTheCallersThread) {
    testing::TempDir dir;
    // The core gives the plug-in a runtime to do its work on.
    auto core = testing::make_core();
    auto image = make_image();
    image->initialize(PluginContext{AppHandle(core), nullptr, nullptr});
    const Bytes png = small_png();
    auto file = dir.path() / "icon.png";
    testing::write_file(file, std::string(png.begin(), png.end()));
    auto fifo = dir.path() / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_symlink(fifo, dir.path() / "link-to-fifo");
    std::filesystem::create_symlink(file, dir.path() / "link-to-icon.png");
    std::filesystem::create_directory(dir.path() / "folder.png");

    // A FIFO, a symlink to one, a folder named like an image and a device must each be refused as
    // not a regular file.
    for (const auto& path : {fifo, dir.path() / "link-to-fifo", dir.path() / "folder.png",
                             std::filesystem::path("/dev/null")}) {
        // Runs on its own thread with a 10 s limit, so a hang fails the test instead of stopping
        // it.
        auto answer = std::async(std::launch::async, [&] {
            return testing::call(*image, "from_path", {{"path", path.string()}});
        });
        if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ADD_FAILURE() << path << ": no answer while the path was being opened";
            // A reader stuck in open: a writer lets it go, so the test can end.
            while (answer.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
                // With O_NONBLOCK, opening the write end fails while no reader is waiting, so the
                // loop retries until the stuck reader is released.
                int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0) close(fd);
            }
        }
        auto a = answer.get();
        EXPECT_FALSE(a.ok) << path;
        EXPECT_NE(a.error().find("not a regular file"), std::string::npos)
            << path << ": " << a.value.dump();
    }

    std::promise<std::thread::id> answered_on;
    auto answered = answered_on.get_future();
    // Records the thread that answers; the promise can be set only once.
    InvokeResolver resolver([&](bool ok, const Json& value) {
        EXPECT_TRUE(ok) << value.dump();
        answered_on.set_value(std::this_thread::get_id());
    });
    // A symlink to a regular file is accepted, unlike the one to the FIFO.
    image->handle(PluginCall{"from_path",
                             Json{{"path", (dir.path() / "link-to-icon.png").string()}}, resolver,
                             "main", nullptr});
    ASSERT_EQ(answered.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // The answer must come from a thread other than this caller's.
    EXPECT_NE(answered.get(), std::this_thread::get_id());
}

TEST(Path, OperatesOnPathText) {
    auto path = make_path();
    AppContext context;
    context.config.identifier = "com.anonymous.kalmir";
    path->initialize(PluginContext{AppHandle(), &context, nullptr});
    // Fixed HOME and XDG_DATA_HOME make AppData resolve to a known folder.
    testing::EnvVar home("HOME", "/home/tester");
    testing::EnvVar data("XDG_DATA_HOME", "/home/tester/.local/share");
    struct Case {
        const char* command;
        Json args;
        Json expected;  // null: the call rejects
    } cases[] = {
        {"basename", {{"path", "/a/b/file.tar.gz"}}, "file.tar.gz"},
        {"basename", {{"path", "/a/b/file.tar.gz"}, {"ext", ".gz"}}, "file.tar"},
        {"basename", {{"path", "/a/b/"}}, "b"},
        {"basename", {{"path", "/"}}, nullptr},
        {"dirname", {{"path", "/a/b/c"}}, "/a/b"},
        {"dirname", {{"path", "/"}}, nullptr},
        {"extname", {{"path", "x/report.PDF"}}, "PDF"},
        {"extname", {{"path", "x/Makefile"}}, nullptr},
        {"is_absolute", {{"path", "/x"}}, true},
        {"is_absolute", {{"path", "x/y"}}, false},
        {"normalize", {{"path", "/a/./b/../c/"}}, "/a/c"},
        {"normalize", {{"path", ""}}, "."},
        {"join", {{"paths", {"a", "b/../c", "d"}}}, "a/c/d"},
        {"join", {{"paths", {"a", "/abs"}}}, "/abs"},
        {"resolve", {{"paths", {"/tmp", "x", "..", "y"}}}, "/tmp/y"},
        {"resolve_directory",
         {{"directory", "AppData"}, {"path", "logs"}},
         "/home/tester/.local/share/com.anonymous.kalmir/logs"},
        {"resolve_directory", {{"directory", "Nowhere"}}, nullptr},
    };
    // A case that expects null must fail. For example, "/" has no basename and no dirname,
    // "Makefile" has no extension, and an unknown directory name is refused. join also drops the
    // parts before an absolute one.
    for (const auto& c : cases) {
        auto a = testing::call(*path, c.command, c.args);
        if (c.expected.is_null())
            EXPECT_FALSE(a.ok) << c.command << c.args.dump();
        else
            EXPECT_EQ(a.value, c.expected) << c.command << c.args.dump();
    }
}

}  // namespace
}  // namespace velto::plugins
