#pragma once
// Probes for bench/shell_startup.py, off unless the environment variable VELTO_BENCH is set:
//   VELTO_BENCH=paint        report the first paint of the first screen
//   VELTO_BENCH=bridge:N     also, 2 s after that paint, three batches of N sequential bridge
//                            round trips, each batch's mean reported
// The page calls window.__VELTO_BENCH__.screenShown() once its first screen has rendered; the
// probe waits for the frame that shows it and posts to the "veltoBench" message handler,
// which prints "velto-bench <CLOCK_MONOTONIC microseconds> <JSON>" on stderr. The paint's
// page_ms is the page's own share: the time since its navigation started.
// Header-only so the bare WebKitGTK window of bench/ carries the very same probe.
#include <glib.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace velto::bench_probe {

inline constexpr const char* kHandler = "veltoBench";

// The probe's settings as a JSON object, or empty when no benchmark asked for it.
inline std::string mode_from_env() {
    const char* v = std::getenv("VELTO_BENCH");
    if (v == nullptr || *v == '\0') return {};
    long calls = 0;
    if (std::strncmp(v, "bridge:", 7) == 0) calls = std::strtol(v + 7, nullptr, 10);
    if (calls < 0 || calls > 100000) calls = 0;
    return "{\"calls\":" + std::to_string(calls) + ",\"batches\":3,\"settle_ms\":2000}";
}

// The probe for a page; roundTrip is used when the page sets none.
inline std::string script(const std::string& mode) {
    return R"JS((function () {
  if (window.__VELTO_BENCH__) return;
  var mode = )JS" +
           mode + R"JS(;
  function post(m) { window.webkit.messageHandlers.veltoBench.postMessage(JSON.stringify(m)); }
  var shown = false;
  var bench = {
    screenShown: function () {
      if (shown) return;
      shown = true;
      // A frame callback runs just before that frame is painted; the task after it, once it is.
      requestAnimationFrame(function () {
        setTimeout(function () {
          post({ event: 'first-paint', page_ms: performance.now() });
          if (mode.calls > 0) setTimeout(run, mode.settle_ms);
        }, 0);
      });
    },
    roundTrip: function () { return window.__VELTO_INTERNALS__.invoke('plugin:app|version'); }
  };
  // The page's clock is coarse (a millisecond here): each batch is timed as a whole.
  function run() {
    var batches = [], i = 0, start = 0;
    function next() {
      if (i === 0) start = performance.now();
      if (i++ >= mode.calls) {
        batches.push((performance.now() - start) / mode.calls);
        i = 0;
        if (batches.length < mode.batches) setTimeout(next, 200);
        else post({ event: 'bridge', batches: batches });
        return;
      }
      bench.roundTrip().then(next, function (e) { post({ event: 'bridge-error', error: String(e) }); });
    }
    next();
  }
  Object.defineProperty(window, '__VELTO_BENCH__', { value: bench, enumerable: false });
})();
)JS";
}

inline void print(const char* json) {
    std::fprintf(stderr, "velto-bench %lld %s\n", static_cast<long long>(g_get_monotonic_time()),
                 json);
    std::fflush(stderr);
}

// Adds the probe and its handler to ucm; nothing when no benchmark asked for it.
inline void install(WebKitUserContentManager* ucm) {
    const std::string mode = mode_from_env();
    if (mode.empty()) return;
    auto* s = webkit_user_script_new(script(mode).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, s);
    webkit_user_script_unref(s);
    g_signal_connect(
        ucm, "script-message-received::veltoBench",
        G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* r, gpointer) {
            JSCValue* v = webkit_javascript_result_get_js_value(r);
            if (!jsc_value_is_string(v)) return;
            gchar* text = jsc_value_to_string(v);
            print(text);
            g_free(text);
        }),
        nullptr);
    webkit_user_content_manager_register_script_message_handler(ucm, kHandler);
}

}  // namespace velto::bench_probe
