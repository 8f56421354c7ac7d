// The document-start script that gives every page of a window its bridge.
#include "velto/bridge.hpp"

namespace velto {
namespace {

// Calls go out as one JSON text on the "velto" message handler; answers come back through
// runCallback. Callback ids start at a random point so a stale answer from an earlier
// page cannot hit a fresh handler.
constexpr std::string_view kBridge = R"JS(
  if (window.__VELTO_INTERNALS__) return;
  var callbacks = new Map();
  var nextId = (Math.floor(Math.random() * 0x40000000) + 1);
  function transformCallback(fn, once) {
    var id = nextId++;
    callbacks.set(id, { fn: fn, once: !!once });
    return id;
  }
  function unregisterCallback(id) { callbacks.delete(id); }
  function runCallback(id, payload) {
    var c = callbacks.get(id);
    if (!c) return;
    if (c.once) callbacks.delete(id);
    c.fn(payload);
  }
  function toBase64(bytes) {
    var s = '';
    for (var i = 0; i < bytes.length; i += 0x8000)
      s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return btoa(s);
  }
  function invoke(cmd, args, options) {
    return new Promise(function (resolve, reject) {
      var ok = 0, err = 0;
      ok = transformCallback(function (v) { unregisterCallback(err); resolve(v); }, true);
      err = transformCallback(function (e) { unregisterCallback(ok); reject(e); }, true);
      var msg = { cmd: String(cmd), callback: ok, error: err };
      if (args instanceof ArrayBuffer) msg.bytes = toBase64(new Uint8Array(args));
      else if (ArrayBuffer.isView(args))
        msg.bytes = toBase64(new Uint8Array(args.buffer, args.byteOffset, args.byteLength));
      else msg.args = (args === undefined ? {} : args);
      try {
        window.webkit.messageHandlers.velto.postMessage(JSON.stringify(msg));
      } catch (e) {
        unregisterCallback(ok); unregisterCallback(err);
        reject(String(e && e.message ? e.message : e));
      }
    });
  }
  Object.defineProperty(window, '__VELTO__', { value: true, enumerable: false });
  window.__VELTO_INTERNALS__ = {
    invoke: invoke,
    transformCallback: transformCallback,
    unregisterCallback: unregisterCallback,
    runCallback: runCallback,
    metadata: { currentWindow: { label: LABEL }, currentWebview: { label: LABEL } },
    plugins: {}
  };
)JS";

}  // namespace

std::string Bridge::init_script(std::string_view window_label) const {
    std::string label = Json(std::string(window_label)).dump(-1, ' ', true);
    std::string bridge(kBridge);
    for (std::size_t at; (at = bridge.find("LABEL")) != std::string::npos;)
        bridge.replace(at, 5, label);

    std::string s = "(function () {\n";
    s += bridge;
    // Plug-ins may hand the page secrets (the storage key): only the program's own origin,
    // not any page of the scheme ("velto://evil/").
    auto host = kLocalOrigin.substr(kScheme.size() + 3);
    s += "  if (location.protocol !== '" + std::string(kScheme) + ":' || location.host !== '" + std::string(host) +
         "') return;\n";
    for (const auto& p : plugins_) {
        auto script = p->init_script();
        if (script.empty()) continue;
        s += "  try {\n" + script + "\n  } catch (e) { console.error(e); }\n";
    }
    s += "})();\n";
    return s;
}

}  // namespace velto
