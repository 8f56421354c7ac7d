// The page's bridge to the shell, run at document start inside the shell's own wrapper
// function (see Bridge::init_script). Calls go out as one JSON text through the backend's
// post call (__VELTO_POST__); answers come back through runCallback. Callback ids start at
// a random point so a stale answer from an earlier page cannot hit a fresh handler.
if (window.__VELTO_INTERNALS__) return;
var callbacks = new Map();
var nextId = Math.floor(Math.random() * 0x40000000) + 1;
function transformCallback(fn, once) {
  var id = nextId++;
  callbacks.set(id, { fn: fn, once: !!once });
  return id;
}
function unregisterCallback(id) {
  callbacks.delete(id);
}
function runCallback(id, payload) {
  var c = callbacks.get(id);
  if (!c) return;
  if (c.once) callbacks.delete(id);
  c.fn(payload);
}
// The shell's answers call this with [id, payload]: a property path called with one JSON
// argument, which the script engine runs without compiling the script.
function answer(pair) {
  if (Array.isArray(pair)) runCallback(pair[0], pair[1]);
}
function toBase64(bytes) {
  var s = '';
  for (var i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
  return btoa(s);
}
function invoke(cmd, args, options) {
  return new Promise(function (resolve, reject) {
    var ok = 0,
      err = 0;
    ok = transformCallback(function (v) {
      unregisterCallback(err);
      resolve(v);
    }, true);
    err = transformCallback(function (e) {
      unregisterCallback(ok);
      reject(e);
    }, true);
    var msg = { cmd: String(cmd), callback: ok, error: err };
    if (args instanceof ArrayBuffer) msg.bytes = toBase64(new Uint8Array(args));
    else if (ArrayBuffer.isView(args))
      msg.bytes = toBase64(new Uint8Array(args.buffer, args.byteOffset, args.byteLength));
    else msg.args = args === undefined ? {} : args;
    try {
      __VELTO_POST__(JSON.stringify(msg));
    } catch (e) {
      unregisterCallback(ok);
      unregisterCallback(err);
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
  answer: answer,
  metadata: { currentWindow: { label: __VELTO_LABEL__ }, currentWebview: { label: __VELTO_LABEL__ } },
  plugins: {},
};
