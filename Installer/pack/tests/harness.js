// Runs pack scripts in a node context with what they need of a page: a recording
// `view`, a document that includes scripts the way the parser does (a written script
// runs right after the one that wrote it), and a clock the test moves by hand.
"use strict";
const fs = require("fs");
const path = require("path");
const vm = require("vm");

const PACK_ROOT = process.env.CORVALO_PACK_SOURCE || path.resolve(__dirname, "..");
const BASE = "plovis://pack/";

function packPath(url) {
  if (!url.startsWith(BASE)) throw new Error("outside the pack: " + url);
  return path.join(PACK_ROOT, decodeURI(url.slice(BASE.length)));
}

// A clock for setTimeout and setInterval: advance(ms) runs what falls due, in order.
function makeClock() {
  let now = 0;
  let next = 1;
  const timers = new Map();
  const add = (fn, ms, repeat, args) => {
    const id = next++;
    timers.set(id, { fn, at: now + Math.max(0, ms | 0), every: repeat ? Math.max(1, ms | 0) : 0, args });
    return id;
  };
  return {
    setTimeout: (fn, ms, ...args) => add(fn, ms, false, args),
    setInterval: (fn, ms, ...args) => add(fn, ms, true, args),
    clearTimeout: (id) => timers.delete(id),
    clearInterval: (id) => timers.delete(id),
    now: () => now,
    advance(ms) {
      const end = now + ms;
      for (;;) {
        let due = null;
        for (const [id, t] of timers) if (t.at <= end && (!due || t.at < due[1].at)) due = [id, t];
        if (!due) break;
        const [id, t] = due;
        now = t.at;
        if (t.every) t.at += t.every;
        else timers.delete(id);
        t.fn(...t.args);
      }
      now = end;
    },
  };
}

// A view whose methods record their calls; answers[name] gives the result of the
// native function name (text, or a function of the argument text).
function makeView(answers = {}) {
  const calls = [];
  const view = {
    calls,
    invoke(name, args) {
      calls.push({ method: "invoke", name, args });
      const a = answers[name];
      return Promise.resolve(typeof a === "function" ? a(args) : a === undefined ? "true" : a);
    },
  };
  for (const m of ["init_trigger", "log", "open_frame", "close_frame", "get_params", "setRetCode", "move", "close", "min_frame", "invoke_cb", "dodrag", "updatedropdesp"]) {
    view[m] = (...args) => {
      calls.push({ method: m, args });
      return Promise.resolve(answers["view." + m] !== undefined ? answers["view." + m] : true);
    };
  }
  view.get_screen = () => Promise.resolve([0, 0, 1024, 768]);
  view.box = () => Promise.resolve([100, 100, 699, 499]);
  return view;
}

// Loads the scripts of a page (pack paths, in the page's order) with its includes.
function loadPage(scripts, options = {}) {
  const view = options.view || makeView(options.answers);
  const clock = makeClock();
  const loaded = [];
  const errors = [];
  const listeners = {};
  let queue = [];
  let current = null;
  const pageUrl = BASE + (options.page || "app/installer/install.htm");
  const document = {
    readyState: "loading",
    get currentScript() {
      return current ? { src: current } : null;
    },
    write(html) {
      const m = /<script src="([^"]+)"><\/script>/.exec(html);
      if (!m) throw new Error("unexpected document.write: " + html);
      queue.splice(document._at++, 0, new URL(m[1], pageUrl).href);
    },
    addEventListener(type, fn) {
      (listeners[type] = listeners[type] || []).push(fn);
    },
    querySelectorAll() {
      return [];
    },
    documentElement: { addEventListener() {} },
  };
  const context = {
    view,
    document,
    location: { href: pageUrl },
    console: {
      log() {},
      error: (...a) => errors.push(a.join(" ")),
      warn() {},
    },
    URL,
    TextEncoder,
    MutationObserver: class {
      observe() {}
    },
    setTimeout: clock.setTimeout,
    setInterval: clock.setInterval,
    clearTimeout: clock.clearTimeout,
    clearInterval: clock.clearInterval,
  };
  vm.createContext(context);
  queue = scripts.map((s) => new URL(s, BASE).href);
  while (queue.length) {
    current = queue.shift();
    document._at = 0;
    loaded.push(current.slice(BASE.length));
    vm.runInContext(fs.readFileSync(packPath(current), "utf8"), context, { filename: packPath(current) });
  }
  current = null;
  return {
    context,
    view,
    clock,
    loaded,
    errors,
    ready() {
      document.readyState = "interactive";
      (listeners.DOMContentLoaded || []).forEach((fn) => fn());
    },
  };
}

// Lets pending Promise callbacks run.
function settle() {
  return new Promise((resolve) => setImmediate(resolve));
}

const PAGE_SCRIPTS = (page) => [
  "sdk/veltui.tis",
  "sdk/timeline.tis",
  "app/installer/tis/lib/const_value.tis",
  "app/installer/tis/native_msg_handler.tis",
  "app/installer/tis/" + page + ".tis",
];

module.exports = { loadPage, makeView, makeClock, settle, PACK_ROOT, PAGE_SCRIPTS };
