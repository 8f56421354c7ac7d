/*
 * Assembles the application record from constants fixed at build time: the window, the build
 * paths, the icon list, the updater settings, the embedded page, the package details and the
 * access rules. Each parsed or checked value throws on a bad constant. build_app_context turns any
 * such failure into a std::runtime_error, so a caller sees one exception type and never a
 * half-filled record. The updater endpoint and key come from build macros rather than literals in
 * this file.
 */
#include "context.hpp"

#include <stdexcept>
#include <string>
#include <utility>

#include "assets.hpp"
#include "context_config.hpp"
#include "icon.hpp"
#include "permissions.hpp"
#include "velto/semver.hpp"

namespace kalmir {

namespace {

// The development address must be an absolute http(s) URL with a host.
void check_url(std::string_view url) {
    auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos)
        throw std::invalid_argument("not a URL: " + std::string(url));
    auto scheme = url.substr(0, scheme_end);
    if (scheme != "http" && scheme != "https")
        throw std::invalid_argument("not a web URL: " + std::string(url));
    auto rest = url.substr(scheme_end + 3);
    auto host = rest.substr(0, rest.find_first_of("/?#"));
    if (host.empty() || host.front() == ':')
        throw std::invalid_argument("URL without a host: " + std::string(url));
}

// A fixed window of 500 by 900 that cannot be resized or maximised. Its label "main" is the one
// the rest of the program looks windows up by.
velto::WindowConfig main_window() {
    velto::WindowConfig w;
    w.label = "main";
    w.url = "index.html";
    w.title = "Kalmir";
    w.width = 500;
    w.height = 900;
    w.resizable = false;
    w.maximizable = false;
    w.minimizable = true;
    w.closable = true;
    w.visible = false;  // shown by the setup hook unless started hidden
    w.create = true;
    w.decorations = true;
    w.focus = true;
    w.skip_taskbar = false;
    w.zoom_hotkeys_enabled = false;
    w.incognito = false;  // the page keeps its storage between runs
    return w;
}

}  // namespace

// Turns velto's optional result into an exception, so a bad version string ends the build of the
// record.
velto::SemVer parse_semver(std::string_view text) {
    auto v = velto::parse_semver(text);
    if (!v) throw std::invalid_argument("not a semantic version: " + std::string(text));
    return *std::move(v);
}

// Both values come from build-time macros. An empty key makes the updater refuse every update.
std::string_view update_endpoint() { return KALMIR_UPDATE_ENDPOINT_VALUE; }
std::string_view update_pubkey() { return KALMIR_UPDATE_PUBKEY_VALUE; }

velto::AppContext build_app_context() {
    try {
        velto::AppContext ctx;
        auto& c = ctx.config;

        c.product_name = "kalmir";
        c.version = "1.14.3";
        c.identifier = "com.anonymous.kalmir";

        c.windows.push_back(main_window());

        c.build.frontend_dist = "../dist";
        c.build.dev_url = "http://localhost:8081/";
        // Checked right after it is set, so a bad development address fails the whole build of the
        // record.
        check_url(c.build.dev_url);

        c.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                          "icons/icon.icns", "icons/icon.ico"};

        // An empty key means this build was configured without one: the updater refuses
        // every update rather than install anything unchecked.
        velto::Json updater = velto::Json::object();
        updater["endpoints"] = velto::Json::array({std::string(update_endpoint())});
        updater["pubkey"] = std::string(update_pubkey());
        c.plugins.emplace("updater", std::move(updater));

        ctx.assets = embedded_assets();

        ctx.package.name = "kalmir";
        ctx.package.version = parse_semver("1.14.3");
        ctx.package.authors = "Kalmir Team";
        ctx.package.description = "Kalmir Desktop Client";
        ctx.package.crate_name = "kalmir";

        ctx.acl = build_access_control();

        // The span below always covers 256 × 256 × 4 = 262144 bytes. If the build embedded a
        // different amount, reading through that span would be wrong, so it is refused here.
        if (default_window_icon_embedded_size() != DEFAULT_WINDOW_ICON_BYTES)
            throw std::runtime_error("the default window icon is not 256 x 256 RGBA");
        ctx.default_window_icon = DEFAULT_WINDOW_ICON;
        return ctx;
    } catch (const std::runtime_error&) {
        throw;
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string("building the application context failed: ") +
                                 e.what());
    }
}

}  // namespace kalmir
