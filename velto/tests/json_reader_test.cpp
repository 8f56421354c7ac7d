// The bounded reader for JSON from outside the program.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velto/json_reader.hpp"

namespace velto {
namespace {

// For example, nested(3, "x") gives "[[[x]]]". With no inner text it gives depth levels of empty
// arrays, so nested(128) is 128 levels deep.
std::string nested(std::size_t depth, std::string_view inner = "") {
    return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

// Each case gives the text, its limits, whether it should be read, and a substring the refusal
// must contain. Empty limits mean the defaults: depth 128, and a size bound the 10 MiB string fits
// under.
TEST(JsonReader, DepthAndSizeBounds) {
    struct Case {
        std::string name;
        std::string text;
        JsonLimits limits;
        bool ok;
        std::string error;  // part of the refusal
    };
    // 10 << 20 is 10485760 bytes, which is 10 MiB.
    const std::string big(10u << 20, 'a');
    // The limits read as depth first, then size. {4, 1024} is refused as "deeper than 4 levels",
    // and {128, 1u << 20} is refused as "larger than 1048576 bytes".
    const std::vector<Case> cases = {
        {"arrays at the limit", nested(128), {}, true, ""},
        {"arrays one past the limit", nested(129), {}, false, "nested deeper than 128 levels"},
        {"objects at the limit",
         [] {
             std::string s;
             // 128 copies of {"a": then the value 1 then 128 closing braces: exactly 128 object
             // levels.
             for (int i = 0; i < 128; ++i) s += "{\"a\":";
             return s + "1" + std::string(128, '}');
         }(),
         {},
         true,
         ""},
        {"objects one past the limit",
         [] {
             std::string s;
             // 129 object levels, one past the default depth of 128.
             for (int i = 0; i < 129; ++i) s += "{\"a\":";
             return s + "1" + std::string(129, '}');
         }(),
         {},
         false,
         "nested deeper than 128 levels"},
        {"a member after a deep one",
         "{\"x\":" + nested(100000) + ",\"y\":1}",
         {},
         false,
         "nested deeper"},
        {"five million deep, never closed", std::string(5000000, '['), {}, false, "nested deeper"},
        {"a smaller bound", nested(5), {4, 1024}, false, "nested deeper than 4 levels"},
        {"a 10 MiB string", "\"" + big + "\"", {}, true, ""},
        {"text over the size bound",
         "\"" + big + "\"",
         {128, 1u << 20},
         false,
         "larger than 1048576 bytes"},
        {"a lone high surrogate", R"({"a":"\ud800"})", {}, false, "surrogate"},
        {"a lone low surrogate", R"(["\udc00x"])", {}, false, "surrogate"},
        {"a high surrogate before a non-surrogate", R"(["\ud800\u0041"])", {}, false, "surrogate"},
        {"a surrogate pair", R"(["\ud83d\ude00"])", {}, true, ""},
        {"trailing text", "{} {}", {}, false, "invalid JSON at byte"},
        {"cut short", "{\"a\":[1,2", {}, false, "invalid JSON at byte"},
        {"empty", "", {}, false, "invalid JSON"},
    };
    for (const auto& c : cases) {
        std::string why;
        // The result is an optional value, and why receives the reason for a refusal.
        auto v = read_json(c.text, &why, c.limits);
        EXPECT_EQ(v.has_value(), c.ok) << c.name << ": " << why;
        if (!c.ok) {
            EXPECT_NE(why.find(c.error), std::string::npos) << c.name << ": " << why;
            // Even for the 10 MiB and five-million-byte texts, the reason stays under 300
            // characters, so it cannot quote the input.
            EXPECT_LT(why.size(), 300u) << c.name;  // never echoes the text back
        }
    }
}

// Each text must give the same value as Json::parse. The dump check also compares the text, which
// covers member order. The texts include the largest 64-bit unsigned number, a surrogate pair,
// whitespace around values, and scalars at the root.
TEST(JsonReader, ValuesReadAsTheLibraryReadsThem) {
    const std::vector<std::string> texts = {
        R"({"b":1,"a":[true,false,null],"c":{"d":-2,"e":1.5,"f":18446744073709551615}})",
        R"(["\ud83d\ude00","\u00fc\n",""])",
        "  [ 1 , {} , [] ]  ",
        "\"plain\"",
        "0",
    };
    for (const auto& t : texts) {
        std::string why;
        auto v = read_json(t, &why);
        ASSERT_TRUE(v) << t << ": " << why;
        EXPECT_EQ(*v, Json::parse(t)) << t;
        EXPECT_EQ(v->dump(), Json::parse(t).dump()) << t;  // key order kept
    }
}

TEST(JsonReader, RepeatedKeysKeepFirstPlaceAndLastValue) {
    // The text is left open on purpose. The 40 generated members and a second "b" are appended
    // before the closing brace.
    std::string text = "{\"a\":1,\"b\":2,\"a\":3";
    for (int i = 0; i < 40; ++i) text += ",\"k" + std::to_string(i) + "\":" + std::to_string(i);
    text += ",\"b\":4}";
    auto v = read_json(text, nullptr);
    ASSERT_TRUE(v);
    // Key "a" appears first at position 0 and takes its last value, 3. Key "b" keeps position 1
    // and takes 4. The object has 40 k-members plus a and b, 42 in all.
    EXPECT_EQ(v->dump(), Json::parse(text).dump());
    EXPECT_EQ(v->begin().key(), "a");
    EXPECT_EQ((*v)["a"], 3);
    EXPECT_EQ((*v)["b"], 4);
    EXPECT_EQ(v->size(), 42u);
}

TEST(JsonReader, ManyMembersAroundDeepValuesAtTheLimit) {
    // Members that follow a nested one at every level: each level's list grows past it.
    std::string text;
    // 127 nested objects sit one level inside the 128 limit. Each level closes only after 20 more
    // members, m0 to m19, come after its nested value.
    for (int i = 0; i < 127; ++i) text += "{\"n\":";
    text += "1";
    for (int i = 0; i < 127; ++i) {
        for (int k = 0; k < 20; ++k) text += ",\"m" + std::to_string(k) + "\":" + std::to_string(k);
        text += "}";
    }
    std::string why;
    auto v = read_json(text, &why);
    ASSERT_TRUE(v) << why;
    // The copy must compare equal, so the deep value that was read copies intact.
    Json copy = *v;
    EXPECT_EQ(copy, *v);
    // The outermost object holds n plus m0 to m19, 21 members.
    EXPECT_EQ(v->size(), 21u);
}

}  // namespace
}  // namespace velto
