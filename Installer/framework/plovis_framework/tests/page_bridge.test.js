// The page side of the bridge, run in a bare page of node's vm: the page's calls reach
// the host as one JSON message each, functions travel by id both ways, and the host's
// dispatch runs a page function and answers its JSON text.
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("fs");
const vm = require("vm");

const source = fs.readFileSync(process.env.CORVALO_BRIDGE_SCRIPT || "src/page_bridge.js", "utf8");

// A page with the host's channel; the host answers each message with reply(message).
function loadBridge(methods, reply) {
  const sent = [];
  const listeners = {};
  const page = {
    location: { href: "file:///app/installer/install.htm" },
    document: {
      images: [],
      body: null,
      documentElement: { contains: () => true },
      addEventListener: (name, f) => (listeners[name] = f),
    },
    addEventListener: (name, f) => (listeners[name] = f),
    console: { error: () => {} },
    setTimeout,
    URL,
    Map,
    Promise,
    JSON,
  };
  page.window = page;
  page.webkit = {
    messageHandlers: {
      plovis: {
        postMessage: (text) => {
          const message = JSON.parse(text);
          sent.push(message);
          return Promise.resolve(JSON.stringify(reply(message)));
        },
      },
    },
  };
  const filled = source.replace("/*view-methods*/[]", JSON.stringify(methods));
  assert.notEqual(filled, source, "the script keeps the mark the host fills");
  vm.runInNewContext(filled, page);
  return { page, sent, listeners };
}

test("each listed method reaches the host with its arguments, and the answer comes back", async () => {
  const { page, sent } = loadBridge(["get_install_path", "minimize"], (m) => ({ v: m.method + ":" + m.args.length }));
  assert.equal(typeof page.view.get_install_path, "function");
  assert.equal(typeof page.view.minimize, "function");
  assert.equal(page.view.install, undefined);
  assert.equal(await page.view.get_install_path("C:\\Apps", 3), "get_install_path:2");
  assert.deepEqual(sent[0], { method: "get_install_path", args: ["C:\\Apps", 3] });
  // An answer without a value is undefined, not null.
  const none = loadBridge(["minimize"], () => ({}));
  assert.equal(await none.page.view.minimize(), undefined);
});

test("a page function goes to the host by id and the host's dispatch runs it", async () => {
  const { page, sent } = loadBridge(["init_trigger"], () => ({ v: true }));
  const seen = [];
  await page.view.init_trigger("changestatus", (kind, value) => {
    seen.push([kind, value]);
    return { ok: kind };
  });
  const handler = sent[0].args[1];
  assert.equal(typeof handler.__plovis_fn, "number");
  const answer = await page.__plovis.dispatch("call", JSON.stringify([handler.__plovis_fn, ["done", 7]]));
  assert.deepEqual(seen, [["done", 7]]);
  assert.equal(answer, '{"ok":"done"}');
  // An unknown entry or function id answers null; the page's bridge cannot be replaced.
  assert.equal(await page.__plovis.dispatch("eval", "[]"), "null");
  assert.equal(await page.__plovis.dispatch("call", "[99999, []]"), "null");
  assert.throws(() => {
    "use strict";
    page.view = {};
  });
});

test("a close request asks the page's handler, and a page without a host refuses calls", async () => {
  const { page } = loadBridge([], () => ({ v: null }));
  assert.equal(await page.__plovis.dispatch("askClose", "[]"), "true");
  page.view.onclose = () => false;
  assert.equal(await page.__plovis.dispatch("askClose", "[]"), "false");

  const bare = { document: { addEventListener: () => {} }, addEventListener: () => {}, console: { error: () => {} } };
  bare.window = bare;
  vm.runInNewContext(source.replace("/*view-methods*/[]", '["minimize"]'), bare);
  await assert.rejects(bare.view.minimize(), /no host/);
});
