#pragma once
// The one reader for JSON that comes from outside the native code: a page's messages, the
// single-instance hand-over, what a server sends. It refuses text over a size bound and
// values nested deeper than a depth bound before anything deep is built, so nothing later
// (copying, comparing, writing, destroying, all recursive in the JSON library) can run off
// the stack. Members are collected and moved into place, never copied on growth.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velto/json.hpp"

namespace velto {

struct JsonLimits {
    std::size_t max_depth = 128;       // arrays and objects, the outermost counting as 1
    std::size_t max_bytes = 64 << 20;  // of the text
};

namespace json_reader_detail {

class Builder final : public nlohmann::json_sax<Json> {
public:
    explicit Builder(std::size_t max_depth) : max_depth_(max_depth) {
        stack_.reserve(std::min<std::size_t>(max_depth, 64));
    }

    bool null() override { return value(Json()); }
    bool boolean(bool v) override { return value(Json(v)); }
    bool number_integer(number_integer_t v) override { return value(Json(v)); }
    bool number_unsigned(number_unsigned_t v) override { return value(Json(v)); }
    bool number_float(number_float_t v, const string_t&) override { return value(Json(v)); }
    bool string(string_t& v) override { return value(Json(std::move(v))); }
    bool binary(binary_t& v) override { return value(Json::binary(std::move(v))); }

    bool start_object(std::size_t) override { return open(true); }
    bool key(string_t& k) override {
        stack_.back().key = std::move(k);
        return true;
    }
    bool end_object() override {
        Frame f = std::move(stack_.back());
        stack_.pop_back();
        return value(make_object(f.members));
    }
    bool start_array(std::size_t) override { return open(false); }
    bool end_array() override {
        Frame f = std::move(stack_.back());
        stack_.pop_back();
        return value(std::move(f.array));
    }

    bool parse_error(std::size_t position, const std::string&,
                     const nlohmann::detail::exception& e) override {
        std::string what = e.what();
        if (auto cut = what.find("; last read"); cut != std::string::npos) what.resize(cut);
        static constexpr std::string_view kLead = "syntax error while parsing ";
        if (auto at = what.find(kLead); at != std::string::npos) {
            what.erase(0, at + kLead.size());
            if (auto dash = what.find(" - "); dash != std::string::npos) what.erase(0, dash + 3);
        } else if (auto colon = what.find(": "); colon != std::string::npos)
            what.erase(0, colon + 2);
        if (what.size() > 200) what.resize(200);
        error = "invalid JSON at byte " + std::to_string(position) + ": " + what;
        return false;
    }

    Json root;
    std::string error;

private:
    struct Frame {
        bool object = false;
        Json array;
        std::vector<std::pair<std::string, Json>> members;
        std::string key;
    };

    bool open(bool object) {
        if (stack_.size() >= max_depth_) {
            error = "JSON nested deeper than " + std::to_string(max_depth_) + " levels";
            return false;
        }
        Frame f;
        f.object = object;
        if (!object) f.array = Json::array();
        stack_.push_back(std::move(f));
        return true;
    }

    bool value(Json v) {
        if (stack_.empty()) {
            root = std::move(v);
        } else if (auto& top = stack_.back(); top.object) {
            top.members.emplace_back(std::move(top.key), std::move(v));
        } else {
            top.array.get_ref<Json::array_t&>().push_back(std::move(v));
        }
        return true;
    }

    // A repeated key keeps its first place and its last value, as the library's own reader does.
    static Json make_object(std::vector<std::pair<std::string, Json>>& members) {
        const std::size_t n = members.size();
        std::vector<std::size_t> order(n);
        std::iota(order.begin(), order.end(), std::size_t{0});
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            return members[a].first < members[b].first;
        });
        // For every member: the index whose value it takes, or n when a repeat drops it.
        std::vector<std::size_t> take(n, n);
        for (std::size_t i = 0; i < n;) {
            std::size_t j = i;
            while (j + 1 < n && members[order[j + 1]].first == members[order[i]].first) ++j;
            take[order[i]] = order[j];
            i = j + 1;
        }
        Json obj(Json::value_t::object);
        auto& m = obj.get_ref<Json::object_t&>();
        m.reserve(n);
        for (std::size_t i = 0; i < n; ++i)
            if (take[i] != n)
                m.emplace_back(std::move(members[i].first), std::move(members[take[i]].second));
        return obj;
    }

    std::size_t max_depth_;
    std::vector<Frame> stack_;
};

}  // namespace json_reader_detail

// The value of text, or nullopt with error set to a short reason (text too large, nested
// too deep, not valid JSON, a lone UTF-16 surrogate escape and so on).
inline std::optional<Json> read_json(std::string_view text, std::string* error,
                                     JsonLimits limits = {}) {
    auto fail = [&](std::string why) -> std::optional<Json> {
        if (error) *error = std::move(why);
        return std::nullopt;
    };
    if (text.size() > limits.max_bytes)
        return fail("JSON text larger than " + std::to_string(limits.max_bytes) + " bytes");
    json_reader_detail::Builder builder(limits.max_depth);
    bool ok = false;
    try {
        ok = Json::sax_parse(text, &builder, Json::input_format_t::json, true, false);
    } catch (const std::exception& e) {
        return fail(std::string("could not read JSON: ") + e.what());
    }
    if (!ok) return fail(builder.error.empty() ? std::string("invalid JSON") : builder.error);
    return std::move(builder.root);
}

}  // namespace velto
