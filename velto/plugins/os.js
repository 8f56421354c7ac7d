// The system's facts and the storage key, for the page before any of its scripts run.
(function () {
  var i = (window.__VELTO_INTERNALS__ = window.__VELTO_INTERNALS__ || {});
  i.plugins = i.plugins || {};
  i.plugins.os = Object.freeze(__VELTO_OS_FACTS__);
  i.plugins.storage = Object.freeze(__VELTO_STORAGE__);
})();
