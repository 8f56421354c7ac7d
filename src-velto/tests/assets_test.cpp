// The embedded asset table: the generator's keys and streams, and the Brotli lookup.
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <stdexcept>

#include <unistd.h>

#include "assets.hpp"
#include "embed_assets.hpp"

namespace kalmir {
// Returns the table built for the fixture directory; fixture() casts it to reach compressed() and
// script_hashes().
std::unique_ptr<velto::EmbeddedAssetTable> fixture_assets();
}

namespace {

namespace fs = std::filesystem;
using velto::Bytes;

// The directory comes from a compile-time definition.
const fs::path kFixture = KALMIR_ASSETS_FIXTURE;

// Reads the whole file as bytes; an unreadable path gives an empty buffer.
Bytes read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Bytes bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// The buffer is the encoder's worst-case size plus 16 spare bytes, and size goes in as capacity
// and comes out as the length written. EXPECT is used because ASSERT needs a void function.
Bytes compress(const Bytes& data) {
    Bytes out(BrotliEncoderMaxCompressedSize(data.size()) + 16);
    std::size_t size = out.size();
    EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                                      data.data(), &size, out.data()));
    out.resize(size);
    return out;
}

Bytes random_bytes(std::size_t n) {
    // The fixed seed gives the same bytes for the same n; each byte is the low 8 bits of one draw.
    std::mt19937 rng(7);
    Bytes b(n);
    for (auto& x : b) x = static_cast<std::uint8_t>(rng());
    return b;
}

const kalmir::BrotliAssetTable& fixture() {
    // Built once and shared by every test; a table of another type makes the reference
    // dynamic_cast throw std::bad_cast.
    static auto table = kalmir::fixture_assets();
    return dynamic_cast<const kalmir::BrotliAssetTable&>(*table);
}

// The route keys the fixture's routes.json lists: those of index, (tabs)/(home)/index,
// (tabs)/(account)/index and (tabs)/(account)/login.
const std::set<std::string> kFixtureRouteKeys{
    "/index.html",
    "/(tabs)/(home)/index.html",
    "/(home)/index.html",
    "/(tabs)/index.html",
    "/(tabs)/(account)/index.html",
    "/(account)/index.html",
    "/(tabs)/(account)/login.html",
    "/(account)/login.html",
    "/(tabs)/login.html",
    "/login.html",
};

TEST(AssetsFixture, EveryFileDecodesToItselfAndNothingElseIsThere) {
    // The route keys list each route with every combination of its parenthesized segments dropped:
    // (tabs)/(account)/login gives four keys.
    std::set<std::string> expected = kFixtureRouteKeys;
    expected.insert({"/_sitemap.html", "/+not-found.html"});
    for (const auto& e : fs::recursive_directory_iterator(kFixture)) {
        if (!e.is_regular_file()) continue;
        // The key is "/" plus the relative path with forward slashes on every platform.
        auto key = "/" + fs::relative(e.path(), kFixture).generic_string();
        if (key == "/routes.json") continue;  // the generator's input, not served
        expected.insert(key);
        auto got = fixture().get(key);
        ASSERT_TRUE(got.has_value()) << key;
        EXPECT_EQ(*got, read(e.path())) << key;
    }
    auto entries = fixture().entries();
    EXPECT_TRUE(std::is_sorted(entries.begin(), entries.end()));
    EXPECT_EQ(std::set<std::string>(entries.begin(), entries.end()), expected);
    EXPECT_FALSE(fixture().get("/routes.json").has_value());
    // An empty file is present with an empty buffer, which is distinct from a missing key.
    EXPECT_EQ(fixture().get("/assets/empty.bin"), Bytes{});
    EXPECT_EQ(fixture().get("/static/css/style.css"), bytes_of("*{user-select:none}"));
}

TEST(AssetsFixture, RouteKeysAndRouterPagesShareTheShellDocument) {
    auto shell = read(kFixture / "index.html");
    auto stream = fixture().compressed("/index.html");
    ASSERT_TRUE(stream.has_value());
    std::set<std::string> keys = kFixtureRouteKeys;
    keys.insert({"/_sitemap.html", "/+not-found.html"});
    for (const auto& key : keys) {
        auto s = fixture().compressed(key);
        ASSERT_TRUE(s.has_value()) << key;
        // Equal data() pointers show one stored stream shared by every route key and router page.
        EXPECT_EQ(s->data(), stream->data()) << key << " is stored twice";
        EXPECT_EQ(fixture().get(key), shell) << key;
    }
    // Equal content elsewhere is stored once too.
    EXPECT_EQ(fixture().compressed("/assets/copy-a.txt")->data(),
              fixture().compressed("/assets/copy-b.txt")->data());
    // Sharing depends on content: other equal files share with each other but not with the shell.
    EXPECT_NE(fixture().compressed("/assets/copy-a.txt")->data(), stream->data());
}

// No case folding, trailing-slash trimming, extension guessing, directory entries or keys without
// a leading slash.
TEST(AssetsFixture, LookupIsExact) {
    for (const char* key : {"index.html", "/login", "/Login.html", "/INDEX.HTML", "/index.html/",
                            "/index.htm", "", "/", "/static/js", "/(tabs)/(home)/_layout.html",
                            "/+not-found", "/(tabs)/[id].html", "/routes.json"})
        EXPECT_FALSE(fixture().get(key).has_value()) << key;
    EXPECT_TRUE(fixture()
                    .get("/assets/gr\xc3\xbc\xc3\x9f"
                         "e.txt")
                    .has_value());
}

TEST(AssetsFixture, EveryGetIsAFreshBuffer) {
    auto a = fixture().get("/static/js/app.js");
    auto b = fixture().get("/static/js/app.js");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, *b);
    // Different buffers show each get() decodes anew instead of handing out a cached copy.
    EXPECT_NE(a->data(), b->data());
}

TEST(AssetsFixture, ScriptHashOfTheShellDocumentsInlineScript) {
    EXPECT_EQ(fixture().script_hashes(),
              std::vector<std::string>{"'sha256-tZBZiDE1usCwqb33XhcLalYaRsIi8GbxWOGKdhVzoc0='"});
    // 53 = 8 for the quote and "sha256-" + 44 base64 characters of a 32-byte digest + 1 closing
    // quote.
    EXPECT_EQ(fixture().script_hashes().at(0).size(), 53u);
}

TEST(AssetsDecode, StreamsLargerThanOneChunk) {
    // Random bytes barely compress, so the stream is several 4096-byte chunks long.
    for (std::size_t n :
         {std::size_t{4095}, std::size_t{4096}, std::size_t{4097}, std::size_t{100000}}) {
        auto data = random_bytes(n);
        auto stream = compress(data);
        auto got = kalmir::brotli_decode(stream);
        ASSERT_TRUE(got.has_value()) << n;
        EXPECT_EQ(*got, data) << n;
    }
    // And a stream that decodes to far more than it holds.
    Bytes text(3'000'000, 'k');
    auto stream = compress(text);
    EXPECT_LT(stream.size(), 4096u);
    EXPECT_EQ(kalmir::brotli_decode(stream), text);
}

// 8192 cuts exactly on a two-chunk boundary. An appended zero byte must fail too, so a stream is
// valid only when decoding ends exactly at its last byte.
TEST(AssetsDecode, DamagedStreamsGiveNone) {
    auto data = random_bytes(20000);
    auto stream = compress(data);
    struct Case {
        const char* what;
        Bytes bytes;
    } cases[] = {
        {"empty", {}},
        {"cut after one byte", Bytes(stream.begin(), stream.begin() + 1)},
        {"cut in the first chunk", Bytes(stream.begin(), stream.begin() + 1000)},
        {"cut on a chunk boundary", Bytes(stream.begin(), stream.begin() + 8192)},
        {"last byte missing", Bytes(stream.begin(), stream.end() - 1)},
        {"stray bytes after the end",
         [&] {
             auto b = stream;
             b.push_back(0);
             return b;
         }()},
        {"not Brotli", bytes_of("<!DOCTYPE html><html></html>")},
        {"all ones", Bytes(64, 0xff)},
    };
    for (const auto& c : cases) EXPECT_FALSE(kalmir::brotli_decode(c.bytes).has_value()) << c.what;
}

TEST(AssetsTable, DamagedOrOutOfRangeSlotsGiveNone) {
    static const Bytes good = compress(bytes_of("hello"));
    // blob holds a whole stream followed by a copy missing its last two bytes.
    static Bytes blob = [] {
        Bytes b = good;
        b.insert(b.end(), good.begin(), good.end() - 2);  // a cut copy
        return b;
    }();
    // /cut points at the short copy; /outside starts on the last byte and runs one byte past the
    // end; /past starts 10 bytes beyond it.
    static const kalmir::AssetSlot slots[] = {
        {"/cut", good.size(), good.size() - 2},
        {"/good", 0, good.size()},
        {"/outside", blob.size() - 1, 2},
        {"/past", blob.size() + 10, 1},
    };
    static const std::string_view hashes[] = {"'sha256-x'"};
    kalmir::BrotliAssetTable t(slots, blob, hashes);
    EXPECT_EQ(t.get("/good"), bytes_of("hello"));
    EXPECT_FALSE(t.get("/cut").has_value());
    EXPECT_FALSE(t.get("/outside").has_value());
    EXPECT_FALSE(t.get("/past").has_value());
    // A prefix of a key is not a key.
    EXPECT_FALSE(t.get("/goo").has_value());
    EXPECT_EQ(t.entries(), (std::vector<std::string>{"/cut", "/good", "/outside", "/past"}));
    EXPECT_EQ(t.script_hashes(), std::vector<std::string>{"'sha256-x'"});
}

// Accepts only a JSON array of strings that start with "/" and name a file. Empty, "." or ".."
// segments, a bare "/" and backslashes are rejected.
TEST(AssetsRoutes, RoutesJsonMustBeAnArrayOfRouteKeys) {
    EXPECT_EQ(kalmir::embed::parse_routes_json(R"(["/index.html", "/(tabs)/login.html"])"),
              (std::vector<std::string>{"/index.html", "/(tabs)/login.html"}));
    EXPECT_EQ(kalmir::embed::parse_routes_json("[]"), std::vector<std::string>{});
    for (const char* bad : {"", "{}", R"({"routes": []})", R"(["/a", 1])", "[", "null",
                            R"(["index.html"])", R"(["/"])", R"(["/a//b.html"])",
                            R"(["/../x.html"])", R"(["/./x.html"])", R"(["/a\\b.html"])"})
        EXPECT_FALSE(kalmir::embed::parse_routes_json(bad).has_value()) << bad;
}

// Tag names match case-insensitively, and a src attribute excludes the script even after a quoted
// ">". Comments, <scripts> and an unclosed tag yield nothing; an empty inline script still yields
// the empty constant.
TEST(AssetsScriptHashes, InlineScriptsOnly) {
    using kalmir::embed::inline_script_hashes;
    const std::string empty = "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='";
    const std::string abc = "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='";
    struct Case {
        const char* html;
        std::vector<std::string> hashes;
    } cases[] = {
        {"<script>abc</script>", {abc}},
        {"<SCRIPT type=\"module\">abc</Script >", {abc}},
        {"<script src=\"/a.js\"></script><script>abc</script><script></script>", {abc, empty}},
        {"<script data-x='>' src=x>abc</script>", {}},
        {"<!-- <script>abc</script> --><scripts>abc</scripts>", {}},
        {"<script>abc", {}},
        {"<p>no scripts</p>", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(inline_script_hashes(c.html), c.hashes) << c.html;
}

struct TempDir {
    fs::path path;
    explicit TempDir(const char* name)
        : path(fs::temp_directory_path() / (std::string(name) + "-" + std::to_string(::getpid()))) {
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~TempDir() { fs::remove_all(path); }
    void write(const std::string& rel, std::string_view text) const {
        // Parent directories are created so nested relative paths can be written.
        fs::create_directories((path / rel).parent_path());
        std::ofstream(path / rel, std::ios::binary) << text;
    }
};

// Maps each key to its offset; keys with equal offsets share one stored stream.
std::map<std::string, std::size_t> offsets(const kalmir::embed::Table& t) {
    std::map<std::string, std::size_t> m;
    for (const auto& e : t.entries) m[e.key] = e.offset;
    return m;
}

TEST(AssetsGenerator, WithoutRoutesJsonOnlyTheRouterPagesShareTheShell) {
    TempDir dist("kalmir-gen-dist");
    dist.write("index.html", "<html>shell</html>");
    auto t = kalmir::embed::build_table(dist.path);
    auto m = offsets(t);
    // Three entries: the shell and the two router pages, which fall back to it.
    EXPECT_EQ(m.size(), 3u);
    for (const char* k : {"/_sitemap.html", "/+not-found.html"}) {
        ASSERT_TRUE(m.contains(k)) << k;
        EXPECT_EQ(m[k], m["/index.html"]) << k;
    }
    EXPECT_TRUE(t.script_hashes.empty());
}

// A route key replaces a file of the same name and adds one warning naming it; a build's own
// _sitemap.html keeps its content, while the missing +not-found falls back to the shell.
TEST(AssetsGenerator, RouteKeysWinOverFilesAndTheBuildsOwnRouterPagesStay) {
    TempDir dist("kalmir-gen-collide");
    dist.write("index.html", "<html>shell</html>");
    dist.write("login.html", "<html>stale</html>");
    dist.write("_sitemap.html", "<html>sitemap</html>");
    dist.write("routes.json", R"(["/(tabs)/(account)/login.html", "/login.html"])");
    auto t = kalmir::embed::build_table(dist.path);
    auto m = offsets(t);
    EXPECT_EQ(m["/login.html"], m["/index.html"]);
    EXPECT_NE(m["/_sitemap.html"], m["/index.html"]);
    EXPECT_EQ(m["/+not-found.html"], m["/index.html"]);
    EXPECT_FALSE(m.contains("/routes.json"));
    ASSERT_EQ(t.warnings.size(), 1u);
    EXPECT_NE(t.warnings[0].find("/login.html"), std::string::npos);
}

TEST(AssetsGenerator, WhatCannotBeEmbedded) {
    TempDir dist("kalmir-gen-bad");
    dist.write("app.js", "x");
    // No index.html means no shell, so building throws.
    EXPECT_THROW(kalmir::embed::build_table(dist.path), std::runtime_error);  // no shell
    dist.write("index.html", "<html></html>");
    dist.write("routes.json", R"({"routes": []})");
    EXPECT_THROW(kalmir::embed::build_table(dist.path), std::runtime_error);
    // The directory "missing" is never created, so its path does not exist.
    EXPECT_THROW(kalmir::embed::build_table(dist.path / "missing"), std::runtime_error);
}

}  // namespace
