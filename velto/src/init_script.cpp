// The document-start script that gives every page of a window its bridge.
#include "velto/bridge.hpp"

#include "embedded/kBridgeScript.hpp"

namespace velto {
namespace {

void replace_all(std::string& s, std::string_view what, std::string_view with) {
    for (std::size_t at = 0; (at = s.find(what, at)) != std::string::npos; at += with.size())
        s.replace(at, what.size(), with);
}

}  // namespace

std::string Bridge::init_script(std::string_view window_label, std::string_view post) const {
    std::string bridge(embedded::kBridgeScript);
    replace_all(bridge, "__VELTO_POST__", post);
    replace_all(bridge, "__VELTO_LABEL__", Json(std::string(window_label)).dump(-1, ' ', true));

    std::string s = "(function () {\n";
    s += bridge;
    // Plug-ins may hand the page secrets (the storage key): only the program's own origin,
    // not any page of the scheme ("velto://evil/").
    auto host = kLocalOrigin.substr(kScheme.size() + 3);
    s += "  if (location.protocol !== '" + std::string(kScheme) + ":' || location.host !== '" +
         std::string(host) + "') return;\n";
    for (const auto& p : plugins_) {
        auto script = p->init_script();
        if (script.empty()) continue;
        s += "  try {\n" + script + "\n  } catch (e) { console.error(e); }\n";
    }
    s += "})();\n";
    return s;
}

}  // namespace velto
