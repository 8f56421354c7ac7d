#pragma once
// The build step that turns the page's build output into the program's asset table.
//
// Keys. Every file under the dist folder is keyed by "/" and its relative path, except the
// top-level "routes.json": the page build's list of the route keys, the addresses its router
// answers ("/(tabs)/(account)/login.html", "/login.html", ...), read here, not served. The
// shell document is "index.html". Every route key, and "/_sitemap.html" and
// "/+not-found.html" unless the page build wrote those files itself, is served the shell
// document.
//
// Storage. Each distinct content is compressed once (Brotli, quality 11) and every key with
// that content points at the one stream.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kalmir::embed {

// Parses routes.json: a JSON array of route keys, each "/" and a relative path. None when it
// is not that.
std::optional<std::vector<std::string>> parse_routes_json(std::string_view text);

// CSP hash sources ("'sha256-<base64>'") of the inline scripts of an HTML document, in
// document order: the exact text between a <script> tag without a src attribute and its
// closing tag.
std::vector<std::string> inline_script_hashes(std::string_view html);

// A C++ string literal that reads back as exactly these bytes.
std::string cpp_string_literal(std::string_view bytes);

struct Entry {
    std::string key;
    std::size_t offset = 0, length = 0;
};

struct Table {
    std::vector<Entry> entries;      // sorted by key
    std::vector<std::uint8_t> blob;  // the distinct streams, back to back
    std::vector<std::string> script_hashes;
    std::vector<std::string> warnings;
};

// Builds the table from a dist folder. Throws std::runtime_error with a readable message
// when the folder cannot be embedded (no index.html, unreadable files, a bad routes.json).
Table build_table(const std::filesystem::path& dist);

// The generated source: the key table, the hashes and an assembler include of blob_path,
// defining kalmir::<function>() that returns the table.
std::string generate_source(const Table& table, std::string_view function,
                            const std::filesystem::path& blob_path);

}  // namespace kalmir::embed
