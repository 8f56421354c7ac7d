// Desktop stand-ins for the end-to-end tests:
//   watcher FILE        own org.kde.StatusNotifierWatcher; append "SERVICE PATH" per item to FILE
//   tray-items FILE     print the labels of the registered item's menu, one a line
//   tray-click FILE L   click the menu item labelled L
//   close TITLE         send the window titled TITLE a close request (WM_DELETE_WINDOW)
//   state TITLE         print "mapped", "unmapped" or "none"; then the window's _NET_WM_PID
//   clipboard -         print the CLIPBOARD selection as UTF-8 text (exit 1 when there is none)
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

// Introspection data for the one interface registered below; the two methods take a string and
// return nothing, and get_property answers the three properties.
constexpr const char* kWatcherXml = R"(
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

// These are globals rather than captures because the vtable callbacks must be captureless lambdas,
// so that they convert to plain C function pointers.
std::string g_file;
// Holds each registered item as service and path joined without a space, the form the
// RegisteredStatusNotifierItems property returns.
std::vector<std::string> g_items;

// Serves the watcher interface on the session bus until the process is killed. Returns 2 when the
// XML or the bus connection fails, and exits with 3 when the name is lost.
int watcher(const std::string& file) {
    g_file = file;
    GError* err = nullptr;
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kWatcherXml, &err);
    if (!info) return 2;
    // Static, so the table outlives this function's frame while the main loop below dispatches
    // calls through it.
    static GDBusInterfaceVTable vtable{};
    vtable.method_call = [](GDBusConnection* conn, const gchar* sender, const gchar*, const gchar*,
                            const gchar* method, GVariant* params, GDBusMethodInvocation* inv,
                            gpointer) {
        if (std::strcmp(method, "RegisterStatusNotifierItem") == 0) {
            const gchar* arg = nullptr;
            g_variant_get(params, "(&s)", &arg);
            // The argument is either an object path of the caller or a bus name. For a path, the
            // caller's unique name is the service; for a name, the item is taken to live at
            // /StatusNotifierItem. Example: sender ":1.7" with "/Item" gives ":1.7 /Item";
            // "org.example.Tray" gives "org.example.Tray /StatusNotifierItem".
            std::string service = sender, path = arg;
            if (!path.empty() && path[0] != '/') {
                service = path;
                path = "/StatusNotifierItem";
            }
            std::string entry = service + " " + path;
            g_items.push_back(service + path);
            // Opens, appends and closes the file on every registration, so a reader sees each line
            // as soon as the call is handled; the last line is the newest item.
            std::ofstream(g_file, std::ios::app) << entry << "\n";
            // The signal carries the space-separated entry, unlike the property, which lists the
            // joined form.
            g_dbus_connection_emit_signal(
                conn, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                "StatusNotifierItemRegistered", g_variant_new("(s)", entry.c_str()), nullptr);
        }
        // Every method, RegisterStatusNotifierHost included, gets an empty success reply; only
        // item registration has any effect.
        g_dbus_method_invocation_return_value(inv, nullptr);
    };
    // Any property name other than the two checked falls through to the item list.
    vtable.get_property = [](GDBusConnection*, const gchar*, const gchar*, const gchar*,
                             const gchar* prop, GError**, gpointer) -> GVariant* {
        if (std::strcmp(prop, "IsStatusNotifierHostRegistered") == 0)
            return g_variant_new_boolean(TRUE);
        if (std::strcmp(prop, "ProtocolVersion") == 0) return g_variant_new_int32(0);
        GVariantBuilder b;
        g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
        for (auto& i : g_items) g_variant_builder_add(&b, "s", i.c_str());
        return g_variant_builder_end(&b);
    };
    GDBusConnection* conn = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    if (!conn) return 2;
    // The object is registered before the name is requested, so it already exists when the ready
    // line tells the test that the name is owned.
    g_dbus_connection_register_object(conn, "/StatusNotifierWatcher", info->interfaces[0], &vtable,
                                      nullptr, nullptr, &err);
    g_bus_own_name_on_connection(
        conn, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer) {
            // The test waits for this line on stdout; the flush matters because stdout to a pipe
            // is fully buffered.
            std::printf("ready\n");
            std::fflush(stdout);
        },
        [](GDBusConnection*, const gchar*, gpointer) { std::exit(3); }, nullptr, nullptr);
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(loop);
    return 0;
}

struct Item {
    std::string service, path;
};

// Reads whitespace-separated pairs and keeps the last complete one, so the newest registration
// wins; returns false for a missing or empty file.
bool last_item(const std::string& file, Item& out) {
    std::ifstream in(file);
    std::string service, path;
    bool any = false;
    while (in >> service >> path) {
        out = {service, path};
        any = true;
    }
    return any;
}

// Walks the dbusmenu layout: fn(id, label) for each top-level item.
bool each_menu_item(const std::string& file,
                    const std::function<void(gint32, const std::string&)>& fn,
                    GDBusConnection** conn_out, std::string* service, std::string* menu_path) {
    // Works on the item the watcher recorded last.
    Item item;
    if (!last_item(file, item)) return false;
    GError* err = nullptr;
    GDBusConnection* conn = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    if (!conn) return false;
    // Reads the item's Menu property, an object path wrapped in a variant; the reply is checked
    // against type (v), and the call gives up after 5000 ms.
    GVariant* menu = g_dbus_connection_call_sync(
        conn, item.service.c_str(), item.path.c_str(), "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &err);
    if (!menu) {
        std::fprintf(stderr, "Menu property: %s\n", err->message);
        return false;
    }
    GVariant* v = nullptr;
    // g_variant_get_string accepts object-path variants as well as strings.
    g_variant_get(menu, "(v)", &v);
    *menu_path = g_variant_get_string(v, nullptr);
    *service = item.service;
    g_variant_unref(v);
    g_variant_unref(menu);
    // Only label is requested; the type lookup below finds a value only if the server sends it
    // anyway, and otherwise stays empty.
    const gchar* props[] = {"label", nullptr};
    // Parent id 0 with depth 1 returns the root and its direct children only, which is why only
    // top-level items are walked.
    GVariant* layout = g_dbus_connection_call_sync(conn, service->c_str(), menu_path->c_str(),
                                                   "com.canonical.dbusmenu", "GetLayout",
                                                   g_variant_new("(ii^as)", 0, 1, props), nullptr,
                                                   G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &err);
    if (!layout) {
        std::fprintf(stderr, "GetLayout: %s\n", err->message);
        return false;
    }
    guint32 revision = 0;
    GVariant* root = nullptr;
    // The reply is the layout revision plus the root node as (id, properties, children); child
    // index 2 of the root is its array of boxed children.
    g_variant_get(layout, "(u@(ia{sv}av))", &revision, &root);
    GVariant* children = g_variant_get_child_value(root, 2);
    for (gsize i = 0, n = g_variant_n_children(children); i < n; ++i) {
        GVariant* boxed = g_variant_get_child_value(children, i);
        // Each child is wrapped in a variant and has the same (id, properties, children) shape as
        // the root.
        GVariant* child = g_variant_get_variant(boxed);
        gint32 id = 0;
        GVariant* p = nullptr;
        GVariant* sub = nullptr;
        g_variant_get(child, "(i@a{sv}@av)", &id, &p, &sub);
        const gchar* label = "";
        const gchar* type = "";
        g_variant_lookup(p, "label", "&s", &label);
        g_variant_lookup(p, "type", "&s", &type);
        // Separators are reported as "---", and an item without a label gets an empty string.
        fn(id, std::strcmp(type, "separator") == 0 ? std::string("---") : std::string(label));
        g_variant_unref(p);
        g_variant_unref(sub);
        g_variant_unref(child);
        g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(root);
    g_variant_unref(layout);
    *conn_out = conn;
    return true;
}

// Searches depth-first from w for the first window whose name, as XFetchName reads it, equals
// title exactly; returns 0 when none is found.
Window find_window(Display* d, Window w, const std::string& title) {
    char* name = nullptr;
    if (XFetchName(d, w, &name) && name) {
        bool hit = title == name;
        XFree(name);
        if (hit) return w;
    }
    Window root_ret, parent;
    Window* kids = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d, w, &root_ret, &parent, &kids, &n)) return 0;
    Window found = 0;
    // The loop stops at the first hit, so a match in an earlier subtree hides any in later ones.
    for (unsigned i = 0; i < n && !found; ++i) found = find_window(d, kids[i], title);
    if (kids) XFree(kids);
    return found;
}

// Asks the CLIPBOARD owner for UTF-8 text into a property of a window of our own.
int print_clipboard(Display* d) {
    // A 1x1 window that is never mapped; it serves only as the requestor that receives the
    // converted data.
    Window me = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
    Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    Atom into = XInternAtom(d, "KALMIR_E2E_CLIP", False);
    // Asks the owner to convert CLIPBOARD to UTF8_STRING and store it in the into property on me;
    // the owner answers with SelectionNotify.
    XConvertSelection(d, clipboard, utf8, into, me, CurrentTime);
    XFlush(d);
    // XCheckTypedWindowEvent never blocks, so this polls 500 times with 10 ms pauses, about 5
    // seconds in all.
    for (int waited = 0; waited < 500; ++waited) {
        XEvent ev{};
        if (!XCheckTypedWindowEvent(d, me, SelectionNotify, &ev)) {
            struct timespec ts {
                0, 10 * 1000 * 1000
            };
            nanosleep(&ts, nullptr);
            continue;
        }
        // Property None means the conversion was refused, which includes the case where nobody
        // owns CLIPBOARD.
        if (ev.xselection.property == None) return 1;
        Atom type;
        int format;
        unsigned long count, after;
        unsigned char* data = nullptr;
        // Reads up to 1<<20 32-bit units and deletes the property (True) after reading. For UTF-8
        // text the format is 8, so count is the byte count.
        if (XGetWindowProperty(d, me, into, 0, 1 << 20, True, AnyPropertyType, &type, &format,
                               &count, &after, &data) != Success ||
            !data)
            return 1;
        std::fwrite(data, 1, count, stdout);
        std::printf("\n");
        XFree(data);
        return 0;
    }
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    // Every command needs an argument, so clipboard is called with a placeholder such as "-".
    if (argc < 3) return 2;
    std::string cmd = argv[1];
    if (cmd == "watcher") return watcher(argv[2]);
    if (cmd == "tray-items" || cmd == "tray-click") {
        GDBusConnection* conn = nullptr;
        std::string service, path;
        gint32 target = -1;
        // tray-items passes no label, so wanted is empty and target matters only for tray-click.
        std::string wanted = argc > 3 ? argv[3] : "";
        bool ok = each_menu_item(
            argv[2],
            [&](gint32 id, const std::string& label) {
                if (cmd == "tray-items") std::printf("%s\n", label.c_str());
                // The walk cannot be stopped from the callback, so with duplicate labels the last
                // matching id wins.
                if (label == wanted) target = id;
            },
            &conn, &service, &path);
        if (!ok) return 1;
        if (cmd == "tray-items") return 0;
        // Exits with 1 when no top-level item carries the wanted label.
        if (target < 0) return 1;
        GError* err = nullptr;
        // Sends a dbusmenu Event (id, "clicked", an int32 0 as data, timestamp 0) over the
        // connection the walk opened.
        GVariant* r = g_dbus_connection_call_sync(
            conn, service.c_str(), path.c_str(), "com.canonical.dbusmenu", "Event",
            g_variant_new("(isvu)", target, "clicked", g_variant_new_int32(0), 0u), nullptr,
            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &err);
        if (!r) {
            std::fprintf(stderr, "Event: %s\n", err->message);
            return 1;
        }
        g_variant_unref(r);
        return 0;
    }
    // The display is opened only after the tray commands have returned, so those work without an X
    // server.
    Display* d = XOpenDisplay(nullptr);
    if (!d) return 2;
    if (cmd == "clipboard") return print_clipboard(d);
    // The search runs for any command other than clipboard, including unknown ones, which then
    // return 2.
    Window w = find_window(d, DefaultRootWindow(d), argv[2]);
    if (cmd == "state") {
        if (!w) {
            std::printf("none\n");
            return 0;
        }
        XWindowAttributes attrs{};
        // attrs starts zeroed, which is IsUnmapped, so a failed query prints unmapped.
        XGetWindowAttributes(d, w, &attrs);
        long pid = 0;
        Atom type;
        int format;
        unsigned long count, after;
        unsigned char* data = nullptr;
        // Reads one 32-bit CARDINAL. Xlib returns format-32 data as an array of long, hence the
        // long read; pid stays 0 when the property is absent.
        if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), 0, 1, False, XA_CARDINAL,
                               &type, &format, &count, &after, &data) == Success &&
            data && count == 1)
            pid = *reinterpret_cast<long*>(data);
        if (data) XFree(data);
        // IsViewable needs the window and all its ancestors mapped; both IsUnmapped and
        // IsUnviewable print unmapped.
        std::printf("%s %ld\n", attrs.map_state == IsViewable ? "mapped" : "unmapped", pid);
        return 0;
    }
    if (cmd == "close") {
        if (!w) return 1;
        XEvent ev{};
        // A WM_PROTOCOLS client message with WM_DELETE_WINDOW as its first data item, the form a
        // window manager uses to ask a window to close.
        ev.xclient.type = ClientMessage;
        ev.xclient.window = w;
        ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
        ev.xclient.format = 32;
        ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
        ev.xclient.data.l[1] = CurrentTime;
        // With an empty event mask the event goes to the client that created the window.
        XSendEvent(d, w, False, NoEventMask, &ev);
        XFlush(d);
        XCloseDisplay(d);
        return 0;
    }
    return 2;
}
