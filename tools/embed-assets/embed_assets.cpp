#include "embed_assets.hpp"

#include <brotli/encode.h>
#include <sodium.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>

namespace kalmir::embed {

namespace fs = std::filesystem;

namespace {

std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (true) {
        auto pos = s.find(sep, start);
        out.push_back(s.substr(start, pos == std::string_view::npos ? pos : pos - start));
        if (pos == std::string_view::npos) break;
        start = pos + 1;
    }
    return out;
}

char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool starts_with_ci(std::string_view s, std::size_t at, std::string_view prefix) {
    if (s.size() - at < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (lower(s[at + i]) != prefix[i]) return false;
    return true;
}

std::size_t find_ci(std::string_view s, std::string_view needle, std::size_t from) {
    for (std::size_t i = from; i + needle.size() <= s.size(); ++i)
        if (starts_with_ci(s, i, needle)) return i;
    return std::string_view::npos;
}

// "/" and a relative path: no empty, "." or ".." segment, no backslash.
bool is_route_key(std::string_view key) {
    if (key.size() < 2 || key.front() != '/' || key.find('\\') != std::string_view::npos)
        return false;
    for (auto seg : split(key.substr(1), '/'))
        if (seg.empty() || seg == "." || seg == "..") return false;
    return true;
}

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + p.string());
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) throw std::runtime_error("cannot read " + p.string());
    return std::move(ss).str();
}

std::string sha256_source(std::string_view text) {
    std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
    crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(text.data()),
                       text.size());
    std::array<char,
               sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)>
        b64{};
    sodium_bin2base64(b64.data(), b64.size(), digest.data(), digest.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    return "'sha256-" + std::string(b64.data()) + "'";
}

// Text-like files compress better in the encoder's text mode.
BrotliEncoderMode mode_for(const std::string& key) {
    static const std::set<std::string> text{".html", ".js",  ".mjs", ".css", ".json",
                                            ".svg",  ".txt", ".map", ".xml"};
    static const std::set<std::string> font{".ttf", ".otf", ".woff", ".woff2"};
    auto ext = fs::path(key).extension().string();
    if (text.contains(ext)) return BROTLI_MODE_TEXT;
    if (font.contains(ext)) return BROTLI_MODE_FONT;
    return BROTLI_MODE_GENERIC;
}

std::vector<std::uint8_t> compress(const std::string& data, BrotliEncoderMode mode) {
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(data.size()) + 16);
    std::size_t size = out.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, mode, data.size(),
                               reinterpret_cast<const std::uint8_t*>(data.data()), &size,
                               out.data()))
        throw std::runtime_error("Brotli compression failed");
    out.resize(size);
    return out;
}

}  // namespace

std::optional<std::vector<std::string>> parse_routes_json(std::string_view text) {
    auto j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_array()) return std::nullopt;
    std::vector<std::string> keys;
    for (const auto& v : j) {
        if (!v.is_string() || !is_route_key(v.get_ref<const std::string&>())) return std::nullopt;
        keys.push_back(v.get<std::string>());
    }
    return keys;
}

std::vector<std::string> inline_script_hashes(std::string_view html) {
    std::vector<std::string> hashes;
    std::size_t i = 0;
    while (i < html.size()) {
        if (html.compare(i, 4, "<!--") == 0) {
            auto end = html.find("-->", i + 4);
            if (end == std::string_view::npos) break;
            i = end + 3;
            continue;
        }
        if (!starts_with_ci(html, i, "<script") || i + 7 >= html.size() ||
            !(std::isspace(static_cast<unsigned char>(html[i + 7])) || html[i + 7] == '>')) {
            ++i;
            continue;
        }
        // Read the attributes up to the tag's end, minding quoted values.
        std::size_t j = i + 7;
        bool has_src = false;
        while (j < html.size() && html[j] != '>') {
            if (std::isspace(static_cast<unsigned char>(html[j])) || html[j] == '/') {
                ++j;
                continue;
            }
            std::size_t name_start = j;
            while (j < html.size() && html[j] != '=' && html[j] != '>' &&
                   !std::isspace(static_cast<unsigned char>(html[j])))
                ++j;
            std::string name;
            for (auto c : html.substr(name_start, j - name_start)) name += lower(c);
            if (name == "src") has_src = true;
            while (j < html.size() && std::isspace(static_cast<unsigned char>(html[j]))) ++j;
            if (j < html.size() && html[j] == '=') {
                ++j;
                while (j < html.size() && std::isspace(static_cast<unsigned char>(html[j]))) ++j;
                if (j < html.size() && (html[j] == '"' || html[j] == '\'')) {
                    auto close = html.find(html[j], j + 1);
                    j = close == std::string_view::npos ? html.size() : close + 1;
                } else {
                    while (j < html.size() && html[j] != '>' &&
                           !std::isspace(static_cast<unsigned char>(html[j])))
                        ++j;
                }
            }
        }
        if (j >= html.size()) break;
        std::size_t body = j + 1;
        auto end = find_ci(html, "</script", body);
        if (end == std::string_view::npos) break;
        if (!has_src) hashes.push_back(sha256_source(html.substr(body, end - body)));
        i = end + 8;
    }
    return hashes;
}

std::string cpp_string_literal(std::string_view bytes) {
    std::string out = "\"";
    for (char ch : bytes) {
        auto c = static_cast<unsigned char>(ch);
        bool plain = std::isalnum(c) || std::string_view("/._-()+@ ~!#$%&*,:;<=>[]^{|}").find(ch) !=
                                            std::string_view::npos;
        if (plain) {
            out += ch;
        } else {
            // Three octal digits always, so a following digit cannot extend the escape.
            out += '\\';
            out += static_cast<char>('0' + ((c >> 6) & 7));
            out += static_cast<char>('0' + ((c >> 3) & 7));
            out += static_cast<char>('0' + (c & 7));
        }
    }
    out += '"';
    return out;
}

Table build_table(const fs::path& dist) {
    if (sodium_init() < 0) throw std::runtime_error("libsodium failed to start");
    Table table;
    std::error_code ec;
    if (!fs::is_regular_file(dist / "index.html", ec))
        throw std::runtime_error("no index.html in " + dist.string());

    std::map<std::string, fs::path> files;  // key -> file
    for (auto it = fs::recursive_directory_iterator(dist, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        auto rel = fs::relative(it->path(), dist, ec).generic_string();
        if (ec) throw std::runtime_error("cannot walk " + dist.string());
        if (rel == "routes.json") continue;
        files.emplace("/" + rel, it->path());
    }
    if (ec) throw std::runtime_error("cannot walk " + dist.string() + ": " + ec.message());

    std::vector<std::string> route_keys;
    if (fs::is_regular_file(dist / "routes.json", ec)) {
        auto parsed = parse_routes_json(read_file(dist / "routes.json"));
        if (!parsed) throw std::runtime_error("routes.json is not a JSON array of route keys");
        route_keys = std::move(*parsed);
    }

    const fs::path shell = dist / "index.html";
    std::map<std::string, fs::path> keys = files;
    for (const auto& k : route_keys) {
        auto [it, fresh] = keys.try_emplace(k, shell);
        if (!fresh && it->second != shell) {
            table.warnings.push_back(k + " is a route key: the shell document replaces " +
                                     it->second.string());
            it->second = shell;
        }
    }
    for (const char* router_page : {"/_sitemap.html", "/+not-found.html"})
        keys.try_emplace(router_page, shell);

    // Each distinct content once, in key order of first use.
    std::map<std::array<unsigned char, crypto_hash_sha256_BYTES>,
             std::pair<std::size_t, std::size_t>>
        streams;
    for (const auto& [key, path] : keys) {
        auto data = read_file(path);
        std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
        crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(data.data()),
                           data.size());
        auto it = streams.find(digest);
        if (it == streams.end()) {
            auto stream = compress(data, mode_for(key));
            std::pair<std::size_t, std::size_t> where{table.blob.size(), stream.size()};
            table.blob.insert(table.blob.end(), stream.begin(), stream.end());
            it = streams.emplace(digest, where).first;
        }
        table.entries.push_back({key, it->second.first, it->second.second});
    }
    table.script_hashes = inline_script_hashes(read_file(shell));
    return table;
}

std::string generate_source(const Table& table, std::string_view function,
                            const fs::path& blob_path) {
    std::string sym = "kalmir_asset_blob_" + std::string(function);
    std::string path = fs::absolute(blob_path).generic_string();
    std::string asm_path;
    for (char c : path) {
        if (c == '"' || c == '\\') asm_path += '\\';
        asm_path += c;
    }
    std::ostringstream o;
    o << "// Generated by tools/embed-assets: the page's files as Brotli streams. Do not edit.\n"
      << "#include <array>\n#include <cstdint>\n#include <span>\n#include <string_view>\n\n"
      << "#include \"assets.hpp\"\n\n"
      << "extern \"C\" const unsigned char " << sym << "[];\n\n"
      << "#if defined(_WIN32)\n#define KALMIR_ASSET_SECTION \".pushsection .rdata,\\\"dr\\\"\\n\"\n"
      << "#else\n#define KALMIR_ASSET_SECTION \".pushsection .rodata,\\\"a\\\"\\n\"\n#endif\n\n"
      << "// The streams stay in read-only data; the table points into them.\n"
      << "asm(KALMIR_ASSET_SECTION\n"
      << "    \".balign 16\\n\"\n"
      << "    \".globl " << sym << "\\n\"\n"
      << "    \"" << sym << ":\\n\"\n"
      << "    \".incbin \" " << cpp_string_literal("\"" + asm_path + "\"") << " \"\\n\"\n"
      << "    \".byte 0\\n\"\n"
      << "    \".popsection\\n\");\n\n"
      << "namespace {\n"
      << "constexpr std::size_t blob_size = " << table.blob.size() << ";\n"
      << "constexpr std::array<kalmir::AssetSlot, " << table.entries.size() << "> slots{{\n";
    for (const auto& e : table.entries)
        o << "    {" << cpp_string_literal(e.key) << ", " << e.offset << ", " << e.length << "},\n";
    o << "}};\n"
      << "constexpr std::array<std::string_view, " << table.script_hashes.size() << "> hashes{{\n";
    for (const auto& h : table.script_hashes) o << "    " << cpp_string_literal(h) << ",\n";
    o << "}};\n}  // namespace\n\n"
      << "namespace kalmir {\n"
      << "std::unique_ptr<velto::EmbeddedAssetTable> " << function << "() {\n"
      << "    return std::make_unique<BrotliAssetTable>(\n"
      << "        slots, std::span<const std::uint8_t>(" << sym << ", blob_size), hashes);\n"
      << "}\n}  // namespace kalmir\n";
    return o.str();
}

}  // namespace kalmir::embed
