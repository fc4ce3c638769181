// The page library: include order, the native bridge, the message fan-out, the
// language rule and the translated texts.
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const vm = require("vm");
const { loadPage, settle, PAGE_SCRIPTS } = require("./harness");

test("a page's scripts and the library's includes run in the parser's order", () => {
  const page = loadPage(PAGE_SCRIPTS("install"));
  assert.deepEqual(page.loaded, [
    "sdk/veltui.tis",
    "sdk/velttools.tis",
    "sdk/movable.tis",
    "sdk/veltlanguage.tis",
    "common/language/language_en_US.tis",
    "common/language/language_id_ID.tis",
    "common/language/language_th_TH.tis",
    "common/language/language_vi_VN.tis",
    "common/language/language_zh_CN.tis",
    "common/language/language_zh_TW.tis",
    "sdk/timeline.tis",
    "sdk/morph.tis",
    "app/installer/tis/lib/const_value.tis",
    "app/installer/tis/lib/message_type.tis",
    "app/installer/tis/native_msg_handler.tis",
    "app/installer/tis/install.tis",
  ]);
  assert.deepEqual(page.errors, []);
});

test("every page subscribes to the eleven messages in one comma-joined list", () => {
  for (const name of ["install", "uninstall", "notify", "existmutex", "noini", "selectlanguage"]) {
    const page = loadPage(PAGE_SCRIPTS(name), { page: "app/installer/" + name + ".htm" });
    const sub = page.view.calls.filter((c) => c.method === "init_trigger");
    assert.equal(sub.length, 1, name);
    assert.equal(
      sub[0].args[0],
      "changestatus,waitforpath,waitforversion,waitforrunnow,waitforstopservice,waitforuninstall,processlist,setlanguage,initlanguage,setinstallpath,showmainwin"
    );
    assert.equal(typeof sub[0].args[1], "function");
    assert.deepEqual(page.errors, [], name);
  }
});

test("native_buss: any member calls the native function of that name with JSON text", async () => {
  const page = loadPage(PAGE_SCRIPTS("install"), { answers: { SomeName: "error", DecisionPath: '{"statue":true}' } });
  const nb = page.context.native_buss;
  assert.equal(await nb.SomeName(["a"]), "error");
  assert.equal(await nb.DecisionPath(["C:\\Apps"]), '{"statue":true}');
  assert.equal(await nb.invoke("OnDetail", ["true"]), "true");
  await nb.DestroyWindow();
  const invokes = page.view.calls.filter((c) => c.method === "invoke");
  assert.deepEqual(
    invokes.map((c) => [c.name, c.args]),
    [
      ["SomeName", '["a"]'],
      ["DecisionPath", '["C:\\\\Apps"]'],
      ["OnDetail", '["true"]'],
      ["DestroyWindow", "null"],
    ]
  );
  // Awaiting the bridge itself calls nothing.
  assert.equal(nb.then, undefined);
  assert.equal(await nb.query(["x", "count"]), 0); // "true" is no count
  await nb.logserver(["y"]);
  assert.equal(page.view.calls.at(-1).name, "log_server");

  page.context.DEBUG_MODE = true;
  const before = page.view.calls.length;
  assert.equal(await nb.SomeName(["a"]), "");
  assert.equal(page.view.calls.length, before);
});

test("a rejected view call reaches the caller; veltlog never throws", async () => {
  const page = loadPage(PAGE_SCRIPTS("install"));
  page.view.invoke = () => Promise.reject(new Error("no such method"));
  await assert.rejects(page.context.native_buss.Anything([]), /no such method/);
  page.view.log = () => {
    throw new Error("gone");
  };
  page.context.veltlog("page", "x");
  await settle();
});

test("message_center: a page's second handler replaces its first; frames and handlers go", () => {
  const page = loadPage(PAGE_SCRIPTS("install"));
  const mc = page.context.message_center;
  const seen = [];
  mc.add_handler("p1", "m", (id, body) => seen.push(["first", id, body]));
  mc.add_handler("p1", "m", (id, body) => seen.push(["second", id, body]));
  mc.add_handler("p2", "m", () => seen.push(["p2"]));
  mc.add_handler("p2", "other", () => seen.push(["p2 other"]));
  mc.trigger("m", "{}");
  assert.deepEqual(seen, [["second", "m", "{}"], ["p2"]]);
  mc.trigger("nobody", "");
  mc.del_handler("p1", "m");
  mc.trigger("m", "");
  assert.deepEqual(seen.slice(2), [["p2"]]);
  mc.del_frame("p2");
  mc.trigger("m", "");
  mc.trigger("other", "");
  assert.equal(seen.length, 3);
});

test("message_center: a failing handler is reported and the others still run", () => {
  const page = loadPage(PAGE_SCRIPTS("install"));
  const mc = page.context.message_center;
  let ran = false;
  mc.add_handler("a", "m", () => {
    throw new Error("boom");
  });
  mc.add_handler("b", "m", () => (ran = true));
  mc.trigger("m", "");
  assert.ok(ran);
  assert.equal(page.errors.length, 1);
  assert.match(page.errors[0], /boom/);
});

test("language rule: four languages have tables, every other one shows English", () => {
  const page = loadPage(PAGE_SCRIPTS("install"));
  const lm = page.context.language_manager;
  let switched = 0;
  page.context.message_center.add_handler("test", "LanguageSetMsg", () => ++switched);
  const cases = [
    ["th_TH", "th_TH"],
    ["vi_VN", "vi_VN"],
    ["id_ID", "id_ID"],
    ["zh_TW", "zh_TW"],
    ["zh_CN", "en_US"],
    ["en_US", "en_US"],
    ["de_DE", "en_US"],
    ["ja_JP", "en_US"],
    ["", "en_US"],
    [42, "en_US"],
  ];
  assert.equal(lm._languageMap, page.context.language_en_US._map); // before any choice
  for (const [lan, table] of cases) {
    lm.setLanguage(lan);
    assert.equal(lm._languageMap, page.context["language_" + table]._map, String(lan));
    assert.equal(lm._languageFont, "Arial");
  }
  assert.equal(switched, cases.length);
  lm.setLanguage("vi_VN");
  assert.equal(lm.text("Install_quick2"), "Cài đặt nhanh");
  assert.equal(lm.text("not a key"), "not a key");
  lm.setLanguage("zh_CN");
  assert.equal(lm.text("Confirm_quit"), "Are you sure to quit setup wizard?");
  assert.equal(lm.language(), "zh_CN");
});

test("translated text: the table's text for a key, the element's own text otherwise, placeholders filled", () => {
  const page = loadPage(PAGE_SCRIPTS("install"));
  const text = page.context.veltlanguage_text;
  const map = { Hello: "Hello {0}, {1} and {0}", Plain: "Plain" };
  const cases = [
    ["Plain", "Plain", [], "Plain"],
    ["Hello", "Hello", ["Ann", 2], "Hello Ann, 2 and Ann"],
    ["Not a key", "Not a key", [], "Not a key"],
    ["Not a key", "keeps {0}", ["x"], "keeps x"],
    ["Hello", "Hello", [], "Hello {0}, {1} and {0}"],
    ["Plain", "<b>x</b>", ["<i>"], "Plain"],
  ];
  for (const [key, current, args, expected] of cases) assert.equal(text(map, key, current, args), expected, key);
});

test("velttools: JSON text of every value, frames with the default mode", async () => {
  const page = loadPage(PAGE_SCRIPTS("install"));
  const c = page.context;
  assert.equal(c.to_json_string(["a", 1, true, null]), '["a",1,true,null]');
  assert.equal(c.to_json_string(undefined), "null");
  assert.equal(c.to_json_string({ f() {} }), "{}");
  await c.open_frame("n", "u");
  await c.close_frame();
  const calls = page.view.calls.filter((x) => x.method === "open_frame" || x.method === "close_frame");
  assert.deepEqual(JSON.parse(JSON.stringify(calls[0].args)), ["n", "u", { single: false, appwindow: false, transparent: true }]);
  assert.deepEqual(JSON.parse(JSON.stringify(calls[1].args)), [{}]);
  assert.deepEqual([...c.range(2, 5)], [2, 3, 4]);
  c.alert({ a: 1 });
  const logged = page.view.calls.filter((x) => x.method === "log").at(-1);
  assert.deepEqual(logged.args, ["alert", '{"a":1}']);
});

test("global_store keeps values for the page's scripts", () => {
  const page = loadPage(PAGE_SCRIPTS("install"));
  const gs = page.context.global_store;
  gs.write("k", 1);
  assert.equal(gs.read("k"), 1);
  assert.deepEqual(Object.keys(gs.root()), ["k"]);
  gs.remove("k");
  assert.equal(gs.read("k"), undefined);
});

test("easing and formatting helpers", () => {
  const page = loadPage(PAGE_SCRIPTS("uninstall").concat(["common/tools/DataConvert.tis"]), { page: "app/installer/uninstall.htm" });
  const c = page.context;
  assert.equal(c.morph.ease_out_quart(0), 0);
  assert.equal(c.morph.ease_out_quart(1), 1);
  assert.equal(c.morph.between(0, 100, 0.5, c.morph.linear), 50);
  const dc = c.DataConvert;
  assert.equal(dc.format_size(512), "512 B");
  assert.equal(dc.format_size(1536), "1.50 KB");
  assert.equal(dc.format_size(5 * 1024 * 1024), "5.00 MB");
  assert.equal(dc.format_speed(2048), "2.00 KB/S");
  assert.equal(dc.format_time(61), "01:01");
  assert.equal(dc.format_time(3661), "01:01:01");
  assert.equal(c.EncodeUtf8("中 a-b"), "%E4%B8%AD%20a-b");
});
