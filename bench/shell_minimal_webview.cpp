// The yardstick for the program's start-up and memory: one GTK window with a WebKitGTK web
// view loading a one-line page, nothing else. `--automation` lets WebKitWebDriver drive it,
// as it drives the program in bench/shell_startup.py.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>

namespace {
WebKitWebView* g_view = nullptr;
}

int main(int argc, char** argv) {
    bool automation = false;
    for (int i = 1; i < argc; ++i) automation = automation || std::strcmp(argv[i], "--automation") == 0;
    gtk_init(nullptr, nullptr);
    WebKitWebContext* ctx = webkit_web_context_new_ephemeral();
    if (automation) {
        webkit_web_context_set_automation_allowed(ctx, TRUE);
        g_signal_connect(ctx, "automation-started",
                         G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* s, gpointer) {
                             g_signal_connect(s, "create-web-view",
                                              G_CALLBACK(+[](WebKitAutomationSession*, gpointer) { return g_view; }),
                                              nullptr);
                         }),
                         nullptr);
    }
    GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(win), 500, 900);
    g_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "is-controlled-by-automation",
                                          automation ? TRUE : FALSE, nullptr));
    gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(g_view));
    g_signal_connect(win, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    webkit_web_view_load_html(g_view, "<p>hello</p>", "http://localhost/");
    gtk_widget_show_all(win);
    gtk_main();
    return 0;
}
