// The page side of the bridge: added to every page at document start, before the
// page's own scripts. It gives the page `window.view` (one Promise-returning function
// per native method, whose names the host fills in where the view-methods mark
// stands) and `window.__plovis`, which the host calls to run a page's functions.
(function () {
  'use strict';
  if (window.__plovis) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.plovis;
  var functions = new Map();
  var nextFunction = 0;
  // At most this many are kept, the oldest dropped first; the message handler given to
  // init_trigger stays, as the host keeps it for the page's whole life.
  var kMaxFunctions = 10000;
  var handlerFunction = 0;

  function remember(f) {
    var id = ++nextFunction;
    functions.set(id, f);
    while (functions.size > kMaxFunctions) {
      var oldest = 0;
      for (var key of functions.keys()) {
        if (key !== handlerFunction) { oldest = key; break; }
      }
      functions.delete(oldest);
      report('bridge', 'page functions: ' + kMaxFunctions + ' kept, the oldest (' + oldest + ') dropped');
    }
    return id;
  }

  // Page functions stay here; the host names them by id.
  function encode(value) {
    if (typeof value === 'function') return { __plovis_fn: remember(value) };
    if (value === undefined) return null;
    if (Array.isArray(value)) return value.map(encode);
    if (value !== null && typeof value === 'object') {
      var out = {};
      Object.keys(value).forEach(function (k) { out[k] = encode(value[k]); });
      return out;
    }
    return value;
  }
  function revive(value) {
    if (Array.isArray(value)) return value.map(revive);
    if (value !== null && typeof value === 'object') {
      if (typeof value.__plovis_fn === 'number') {
        var id = value.__plovis_fn;
        if (typeof value.__plovis_owner === 'string') {
          var owner = value.__plovis_owner;
          return function () { return post('__fn', [owner, id, Array.prototype.slice.call(arguments)]); };
        }
        return functions.get(id);
      }
      var out = {};
      Object.keys(value).forEach(function (k) { out[k] = revive(value[k]); });
      return out;
    }
    return value;
  }
  function post(method, args) {
    if (!channel) return Promise.reject(new Error('no host'));
    var encoded = encode(args);
    if (method === 'init_trigger' && encoded[1] && typeof encoded[1].__plovis_fn === 'number') {
      handlerFunction = encoded[1].__plovis_fn;
    }
    var text = JSON.stringify({ method: method, args: encoded });
    return channel.postMessage(text).then(function (reply) {
      var envelope = JSON.parse(reply);
      return Object.prototype.hasOwnProperty.call(envelope, 'v') ? revive(envelope.v) : undefined;
    });
  }
  function report(kind, text) {
    try { post('__report', [kind, String(text)]).catch(function () {}); } catch (e) {}
  }
  function method(name) {
    return function () { return post(name, Array.prototype.slice.call(arguments)); };
  }

  var view = {};
  /*view-methods*/[].forEach(function (name) { view[name] = method(name); });
  var refreshCount = 0;
  view.force_img_refresh = function () {
    var args = Array.prototype.slice.call(arguments);
    return post('force_img_refresh', args).then(function (ok) {
      if (ok === true && typeof args[0] === 'string') {
        var target = new URL('/' + args[0].replace(/\\/g, '/').replace(/^\/+/, ''), location.href);
        var base = target.href.split(/[?#]/)[0];
        Array.prototype.forEach.call(document.images, function (img) {
          if (img.src.split(/[?#]/)[0] === base) img.src = base + '?refresh=' + (++refreshCount);
        });
      }
      return ok;
    });
  };
  // Set by the page: called on a close request; false keeps the window open.
  view.onclose = null;
  Object.defineProperty(window, 'view', { value: view, writable: false, configurable: false });

  // Elements with the mini-window behaviour: "--behavior: mini-window" in their style.
  var miniElements = new Map();
  var nextMini = 0;
  function scanMini() {
    if (!document.body) return;
    miniElements.forEach(function (id, el) {
      if (!document.documentElement.contains(el)) {
        miniElements.delete(el);
        post('__mini', ['detach', { id: id }]).catch(function () {});
      }
    });
    var all = document.body.getElementsByTagName('*');
    for (var i = 0; i < all.length; ++i) {
      var el = all[i];
      if (miniElements.has(el)) continue;
      if (getComputedStyle(el).getPropertyValue('--behavior').trim() !== 'mini-window') continue;
      var id = 'mini' + (++nextMini);
      miniElements.set(el, id);
      var r = el.getBoundingClientRect();
      post('__mini', ['attach', { id: id, name: el.getAttribute('name') || '', src: el.getAttribute('src') || '',
                                  type: el.getAttribute('type') || '',
                                  box: [Math.round(r.left), Math.round(r.top), Math.round(r.width),
                                        Math.round(r.height)] }]).catch(function () {});
    }
  }
  var miniPending = false;
  function scheduleMini() {
    if (miniPending) return;
    miniPending = true;
    setTimeout(function () { miniPending = false; scanMini(); }, 0);
  }
  document.addEventListener('DOMContentLoaded', function () {
    scanMini();
    new MutationObserver(scheduleMini).observe(document.documentElement,
        { childList: true, subtree: true, attributes: true, attributeFilter: ['style', 'class'] });
  });

  // Errors of the page reach the program's log.
  window.addEventListener('error', function (e) {
    report('error', (e.message || 'error') + ' at ' + (e.filename || '') + ':' + (e.lineno || 0));
  });
  window.addEventListener('unhandledrejection', function (e) {
    var r = e.reason;
    report('unhandledrejection', r && r.stack ? r.stack : String(r));
  });
  var consoleError = console.error;
  console.error = function () {
    var parts = Array.prototype.map.call(arguments, function (a) {
      if (typeof a === 'string') return a;
      try { return JSON.stringify(a); } catch (e) { return String(a); }
    });
    report('console.error', parts.join(' '));
    return consoleError.apply(console, arguments);
  };

  // What the host runs in the page: dispatch(entry, JSON text of the arguments) gives
  // the JSON text of the result.
  var entries = {
    call: function (id, args) {
      var f = functions.get(id);
      if (typeof f !== 'function') return null;
      return f.apply(null, revive(args || []));
    },
    askClose: function () {
      var h = view.onclose;
      if (typeof h !== 'function') return true;
      return Promise.resolve().then(function () { return h(); }).then(function (r) { return r !== false; },
          function (e) { report('error', 'onclose: ' + e); return true; });
    },
    snapshot: function (name) { return post('__snapshot', [name]); }
  };
  Object.defineProperty(window, '__plovis', { value: {
    dispatch: function (entry, argsText) {
      var f = entries[entry];
      if (!f) return Promise.resolve('null');
      return Promise.resolve().then(function () { return f.apply(null, JSON.parse(argsText)); })
          .then(function (r) {
            try { var t = JSON.stringify(r === undefined ? null : r); return t === undefined ? 'null' : t; }
            catch (e) { return 'null'; }
          }, function (e) { report('error', e && e.stack ? e.stack : String(e)); return 'null'; });
    },
    snapshot: entries.snapshot
  }, writable: false, configurable: false });
})();
