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
  view.box = (part) => Promise.resolve(part === "window" ? [100, 100, 699, 499] : false);
  view.state = () => Promise.resolve(answers["view.state"] || "shown");
  return view;
}

// Just enough of a document for the pages' scripts: the elements of the page's HTML
// (found by id, a few selectors), their text, attributes, classes and events.
class FakeElement {
  constructor(tag, attrs = {}, connected = false) {
    this.tagName = tag.toUpperCase();
    this.attributes = new Map(Object.entries(attrs));
    this.id = attrs.id || "";
    this.classes = new Set((attrs.class || "").split(/\s+/).filter(Boolean));
    this.hidden = "hidden" in attrs;
    this.disabled = "disabled" in attrs;
    this.style = {};
    this.dataset = {};
    for (const [k, v] of Object.entries(attrs)) if (k.startsWith("data-")) this.dataset[k.slice(5)] = v;
    this.src = attrs.src || "";
    this.value = "";
    this.children = [];
    this.text = "";
    this.listeners = {};
    this.isConnected = connected;
  }
  get classList() {
    const s = this.classes;
    return {
      add: (...c) => c.forEach((x) => s.add(x)),
      remove: (...c) => c.forEach((x) => s.delete(x)),
      contains: (c) => s.has(c),
      toggle: (c, force) => {
        const on = force === undefined ? !s.has(c) : !!force;
        if (on) s.add(c);
        else s.delete(c);
        return on;
      },
    };
  }
  set className(v) {
    this.classes = new Set(String(v).split(/\s+/).filter(Boolean));
  }
  get textContent() {
    return this.text + this.children.map((c) => c.textContent).join("");
  }
  set textContent(v) {
    this.replaceChildren();
    this.text = String(v);
  }
  getAttribute(n) {
    return this.attributes.has(n) ? this.attributes.get(n) : null;
  }
  setAttribute(n, v) {
    this.attributes.set(n, String(v));
  }
  removeAttribute(n) {
    this.attributes.delete(n);
  }
  connect(on) {
    this.isConnected = on;
    this.children.forEach((c) => c.connect(on));
  }
  replaceChildren(...c) {
    this.children.forEach((x) => x.connect(false));
    this.children = [];
    this.text = "";
    c.forEach((x) => this.appendChild(x));
  }
  appendChild(c) {
    this.children.push(c);
    c.connect(this.isConnected);
    return c;
  }
  append(...c) {
    c.forEach((x) => this.appendChild(x));
  }
  addEventListener(type, fn) {
    (this.listeners[type] = this.listeners[type] || []).push(fn);
  }
  dispatch(type, extra = {}) {
    const e = Object.assign({ type, target: this, currentTarget: this, button: 0, defaultPrevented: false }, extra);
    e.preventDefault = () => (e.defaultPrevented = true);
    e.stopPropagation = () => {};
    (this.listeners[type] || []).forEach((f) => f.call(this, e));
    return e;
  }
  click() {
    return this.dispatch("click");
  }
  focus() {}
  closest() {
    return null;
  }
  contains(x) {
    return x === this || this.children.some((c) => c.contains(x));
  }
  querySelectorAll() {
    return [];
  }
  querySelector() {
    return null;
  }
  get offsetWidth() {
    return 100;
  }
  get offsetHeight() {
    return 80;
  }
}

function fakeDom(html) {
  const elements = [];
  const re = /<(\w+)((?:\s+[\w-]+(?:="[^"]*")?)*)\s*\/?>([^<]*)/g;
  let m;
  while ((m = re.exec(html))) {
    const attrs = {};
    for (const a of m[2].matchAll(/([\w-]+)(?:="([^"]*)")?/g)) attrs[a[1]] = a[2] === undefined ? "" : a[2];
    const el = new FakeElement(m[1], attrs, true);
    el.text = m[3].trim();
    elements.push(el);
  }
  const all = () => {
    const out = new Set();
    const walk = (e) => {
      if (!e.isConnected) return;
      out.add(e);
      e.children.forEach(walk);
    };
    elements.forEach(walk);
    return [...out];
  };
  return {
    elements,
    body: elements.find((e) => e.tagName === "BODY") || new FakeElement("body", {}, true),
    getElementById: (id) => all().find((e) => e.id === id) || null,
    querySelectorAll(selector) {
      if (selector === ".trans") return all().filter((e) => e.classes.has("trans"));
      if (selector === "#slides img") return all().filter((e) => e.tagName === "IMG" && e.dataset.slide);
      if (selector === "#slides .group") return all().filter((e) => e.classes.has("group"));
      return [];
    },
    createElement: (tag) => new FakeElement(tag),
  };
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
  const dom = fakeDom(fs.readFileSync(packPath(pageUrl), "utf8"));
  const document = {
    body: dom.body,
    getElementById: dom.getElementById,
    querySelectorAll: dom.querySelectorAll,
    createElement: dom.createElement,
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
    window: { innerWidth: 599, innerHeight: 399 },
    navigator: {},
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
    document,
    // The document is parsed: the page's ready handlers run, then held messages.
    ready() {
      document.readyState = "interactive";
      (listeners.DOMContentLoaded || []).forEach((fn) => fn());
      clock.advance(0);
    },
    // A controller message as the host delivers it: type and JSON text.
    send(type, body) {
      const sub = view.calls.find((c) => c.method === "init_trigger");
      sub.args[1](type, typeof body === "string" ? body : JSON.stringify(body));
    },
    el(id) {
      return dom.getElementById(id);
    },
    // The native calls made so far, as [name, parsed argument].
    natives() {
      return view.calls.filter((c) => c.method === "invoke").map((c) => [c.name, JSON.parse(c.args)]);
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
