// The yardstick for the program's start-up, memory and bridge: one GTK window with a
// WebKitGTK web view loading a one-line page, nothing else. `--automation` lets
// WebKitWebDriver drive it, as it drives the program in bench/shell_startup.py.
// With VELTO_BENCH set it carries the program's own probe (velto/gtk/bench_probe.hpp); its
// round trip is then the bare script message: the page posts a text, the handler answers
// with a script that resolves the page's promise.
// `--swing` adds a ring that swings as the program's power switch does while connected (one
// step each time its edge crosses a whole pixel, on the same curve and cycle); `--ticker` a
// line of text that changes every 1500 ms, as the program's speed line does with each status
// poll. Each is the floor for the program's idle CPU with the same thing on screen.
// `--no-compositing` renders as the program does for a user: no GPU compositing, no DMA-BUF
// renderer.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>
#include <string>

#include "../velto/gtk/bench_probe.hpp"

namespace {
WebKitWebView* g_view = nullptr;

constexpr const char* kPage = R"HTML(<p>hello</p>
<script>
(function () {
  var b = window.__VELTO_BENCH__;
  if (!b) return;
  var waiting = new Map(), next = 1;
  window.__floorReply = function (id) { var w = waiting.get(id); waiting.delete(id); if (w) w(); };
  b.roundTrip = function () {
    return new Promise(function (resolve) {
      var id = next++;
      waiting.set(id, resolve);
      window.webkit.messageHandlers.floor.postMessage(String(id));
    });
  };
  b.screenShown();
})();
</script>)HTML";

constexpr const char* kSwing = R"HTML(<div id="ring" style="position:absolute;left:130px;top:490px;
width:240px;height:240px;border:1.5px solid rgba(40,160,80,0.15);border-radius:50%;
box-sizing:border-box"></div>
<script>
(function () {
  var ring = document.getElementById('ring'), n = 6, half = 1500, cycle = 3000, steps = [];
  for (var k = 0; k < n; k++) steps.push({at: Math.acos(1 - (2 * (k + 0.5)) / n) / Math.PI * half, level: (k + 1) / n});
  for (var k = n - 1; k >= 0; k--) steps.push({at: cycle - steps[k].at, level: k / n});
  var began = performance.now(), round = 0, next = 0;
  function step() {
    ring.style.transform = 'scale(' + (1 + 0.05 * steps[next].level) + ')';
    if (++next === steps.length) { next = 0; round++; }
    setTimeout(step, Math.max(0, began + round * cycle + steps[next].at - performance.now()));
  }
  setTimeout(step, steps[0].at);
})();
</script>)HTML";

constexpr const char* kTicker = R"HTML(<p id="speed" style="font:14px sans-serif">0 B/s</p>
<script>
(function () {
  var line = document.getElementById('speed');
  setInterval(function () {
    line.textContent = (Math.random() * 900).toFixed(1) + ' KB/s  ' + (Math.random() * 900).toFixed(1) + ' KB/s';
  }, 1500);
})();
</script>)HTML";
}  // namespace

int main(int argc, char** argv) {
    bool automation = false;
    bool compositing = true;
    std::string page = kPage;
    for (int i = 1; i < argc; ++i) {
        automation = automation || std::strcmp(argv[i], "--automation") == 0;
        compositing = compositing && std::strcmp(argv[i], "--no-compositing") != 0;
        if (std::strcmp(argv[i], "--swing") == 0) page += kSwing;
        if (std::strcmp(argv[i], "--ticker") == 0) page += kTicker;
    }
    if (!compositing) g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
    gtk_init(nullptr, nullptr);
    WebKitWebContext* ctx = webkit_web_context_new_ephemeral();
    if (automation) {
        webkit_web_context_set_automation_allowed(ctx, TRUE);
        g_signal_connect(ctx, "automation-started",
                         G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* s, gpointer) {
                             g_signal_connect(s, "create-web-view",
                                              G_CALLBACK(+[](WebKitAutomationSession*, gpointer) {
                                                  return g_view;
                                              }),
                                              nullptr);
                         }),
                         nullptr);
    }
    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    if (!velto::bench_probe::mode_from_env().empty()) {
        velto::bench_probe::install(ucm);
        g_signal_connect(
            ucm, "script-message-received::floor",
            G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* r, gpointer) {
                JSCValue* v = webkit_javascript_result_get_js_value(r);
                if (!jsc_value_is_string(v)) return;
                gchar* text = jsc_value_to_string(v);
                // The answer names its call, as any real reply must.
                std::string reply = std::string("window.__floorReply(") + (text ? text : "0") + ")";
                g_free(text);
                webkit_web_view_evaluate_javascript(g_view, reply.c_str(),
                                                    static_cast<gssize>(reply.size()), nullptr,
                                                    nullptr, nullptr, nullptr, nullptr);
            }),
            nullptr);
        webkit_user_content_manager_register_script_message_handler(ucm, "floor");
    }
    GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(win), 500, 900);
    g_view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "user-content-manager", ucm,
                     "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));
    g_object_unref(ucm);
    if (!compositing)
        webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(g_view),
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(g_view));
    g_signal_connect(win, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    webkit_web_view_load_html(g_view, page.c_str(), "http://localhost/");
    gtk_widget_show_all(win);
    gtk_main();
    return 0;
}
