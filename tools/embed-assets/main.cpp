// embed-assets --dist DIR --cpp OUT.cpp --blob OUT.bin [--function NAME]
// Writes the asset table's source and its blob; a file whose content is unchanged is left
// alone so that nothing downstream rebuilds.
#include <cctype>
#include <cstdio>
#include <exception>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <string>

#include "embed_assets.hpp"

namespace fs = std::filesystem;

namespace {

// Reads the whole current file and returns early when it already holds data, so its timestamp
// stays. A missing or unreadable file counts as changed.
void write_if_changed(const fs::path& path, const std::string& data) {
    {
        std::ifstream in(path, std::ios::binary);
        if (in) {
            std::string old((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (old == data) return;
        }
    }
    // New content goes to a sibling "<path>.tmp" and is renamed over path, which replaces an
    // existing file. A reader never sees a half-written file.
    auto tmp = path;
    tmp += ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out.write(data.data(), static_cast<std::streamsize>(data.size()));
        // Checked before the rename, so a failed write throws and leaves the old file in place.
        if (!out) throw std::runtime_error("cannot write " + tmp.string());
    }
    fs::rename(tmp, path);
}

// The name is pasted into the generated source as kalmir::<function>(), so only letters, digits
// and '_' pass, with no leading digit. For example, "embedded_assets" passes, while "2x" and "a-b"
// fail.
bool is_identifier(const std::string& s) {
    if (s.empty() || std::isdigit(static_cast<unsigned char>(s[0]))) return false;
    for (char c : s)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::map<std::string, std::string> opt{{"--function", "embedded_assets"}};
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Every option takes a value, so an unknown word or a flag in the last position is a usage
        // error (exit code 2). A repeated option keeps its last value.
        if (i + 1 >= argc ||
            (a != "--dist" && a != "--cpp" && a != "--blob" && a != "--function")) {
            std::cerr << "usage: embed-assets --dist DIR --cpp OUT --blob OUT "
                         "[--function NAME]\n";
            return 2;
        }
        opt[a] = argv[++i];
    }
    if (!opt.contains("--dist") || !opt.contains("--cpp") || !opt.contains("--blob") ||
        !is_identifier(opt["--function"])) {
        std::cerr << "embed-assets: --dist, --cpp and --blob are needed, --function must be an "
                     "identifier\n";
        return 2;
    }
    try {
        auto table = kalmir::embed::build_table(opt["--dist"]);
        for (const auto& w : table.warnings) std::cerr << "embed-assets: warning: " << w << "\n";
        // The blob is written before the source that names it by path. Any exception from building
        // or writing ends with exit code 1.
        write_if_changed(opt["--blob"], std::string(table.blob.begin(), table.blob.end()));
        write_if_changed(opt["--cpp"],
                         kalmir::embed::generate_source(table, opt["--function"], opt["--blob"]));
    } catch (const std::exception& e) {
        std::cerr << "embed-assets: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
