// The built pack: every file the pages and the library are made of is in it, every
// script compiles, every reference of a page or style sheet finds its file, and every
// language table has exactly the English table's keys.
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("fs");
const vm = require("vm");

const PACK_FILE = process.env.CORVALO_UIPACK_FILE;

function readPack(file) {
  const bytes = fs.readFileSync(file);
  const n = bytes.readUInt32LE(0);
  const files = new Map();
  for (let i = 0; i < n; ++i) {
    const at = 4 + 16 * i;
    const name = bytes.toString("latin1", bytes.readUInt32LE(at), bytes.readUInt32LE(at) + bytes.readUInt32LE(at + 4));
    const start = bytes.readUInt32LE(at + 8);
    files.set(name, bytes.subarray(start, start + bytes.readUInt32LE(at + 12)));
  }
  return files;
}

const LANGUAGES = ["en_US", "id_ID", "th_TH", "vi_VN", "zh_CN", "zh_TW"];
const STATES = ["normal", "hover", "active", "disabled"];
const EXPECTED = [
  ...["install", "uninstall", "notify", "existmutex", "noini", "selectlanguage"].map((p) => `/app/installer/${p}.htm`),
  ...["install", "uninstall", "notify", "selectlanguage"].map((p) => `/app/installer/css/${p}.css`),
  "/app/installer/res/base.css",
  ...["install", "uninstall", "notify", "existmutex", "noini", "selectlanguage", "native_msg_handler"].map((p) => `/app/installer/tis/${p}.tis`),
  "/app/installer/tis/lib/message_type.tis",
  "/app/installer/tis/lib/const_value.tis",
  ...["veltui", "velttools", "veltlanguage", "movable", "timeline", "morph", "veltlist", "pic_player", "fileTree"].map((s) => `/sdk/${s}.tis`),
  ...LANGUAGES.map((l) => `/common/language/language_${l}.tis`),
  "/common/tools/DataConvert.tis",
  "/common/menu/rightMenu.css",
  "/demo/list/velt.htm",
  "/demo/list/css/velt.css",
  "/demo/list/log.tis",
  "/demo/list/tis/task_source.tis",
  ...["blue", "white", "confirm", "install", "close", "min", "notify_close"].flatMap((b) => STATES.map((s) => `/app/installer/res/${b}_${s}.png`)),
  ...["check", "check_active", "android_icon", "ios_icon", "logo2", "logo_new", "back", "landing", "landing_custom", "jindutiao_back", "jindutiao_fore", "notifyface"].map(
    (i) => `/app/installer/res/${i}.png`
  ),
  ...["11", "21", "31"].flatMap((n) => LANGUAGES.map((l) => `/app/installer/res/rotate${n}_${l}.png`)),
  ...["12", "13", "22", "23", "24", "32", "33", "34", "35", "36"].map((n) => `/app/installer/res/rotate${n}.png`),
];

const pack = readPack(PACK_FILE);

test("every file of the pages and the library is in the pack", () => {
  const missing = EXPECTED.filter((name) => !pack.has(name));
  assert.deepEqual(missing, []);
});

test("the images are PNG files", () => {
  for (const [name, data] of pack) {
    if (!name.endsWith(".png")) continue;
    assert.equal(data.subarray(1, 4).toString("latin1"), "PNG", name);
    assert.ok(data.length > 60, name);
  }
});

test("every script of the pack compiles", () => {
  for (const [name, data] of pack) {
    if (!name.endsWith(".tis") && !name.endsWith(".js")) continue;
    assert.doesNotThrow(() => new vm.Script(data.toString("utf8"), { filename: name }), name);
  }
});

// A reference from a page or style sheet to a file of the pack.
function resolve(from, ref) {
  const url = new URL(ref, "plovis://pack" + from);
  return url.protocol === "plovis:" && url.host === "pack" ? decodeURI(url.pathname) : null;
}

test("every page's scripts, style sheets and images, and every style sheet's images, are in the pack", () => {
  const broken = [];
  for (const [name, data] of pack) {
    const text = data.toString("utf8");
    let refs = [];
    if (name.endsWith(".htm")) refs = [...text.matchAll(/\s(?:src|href)="([^"#][^"]*)"/g)].map((m) => m[1]);
    else if (name.endsWith(".css")) refs = [...text.matchAll(/url\(([^)]+)\)/g)].map((m) => m[1].replace(/["']/g, ""));
    for (const ref of refs) {
      const target = resolve(name, ref);
      if (target === null || !pack.has(target)) broken.push(name + " -> " + ref);
    }
  }
  assert.deepEqual(broken, []);
});

test("each page includes the library, the timeline, the constants, the message handler and its own script, in order", () => {
  for (const page of ["install", "uninstall", "notify", "existmutex", "noini", "selectlanguage"]) {
    const text = pack.get(`/app/installer/${page}.htm`).toString("utf8");
    const scripts = [...text.matchAll(/<script src="([^"]+)"/g)].map((m) => m[1]).filter((s) => !s.includes("DataConvert"));
    assert.deepEqual(scripts, ["../../sdk/veltui.tis", "../../sdk/timeline.tis", "tis/lib/const_value.tis", "tis/native_msg_handler.tis", `tis/${page}.tis`], page);
  }
  assert.match(pack.get("/app/installer/uninstall.htm").toString("utf8"), /common\/tools\/DataConvert\.tis/);
});

function table(lan) {
  const context = {};
  vm.createContext(context);
  vm.runInContext(pack.get(`/common/language/language_${lan}.tis`).toString("utf8"), context);
  return context["language_" + lan];
}

test("every language table has exactly the English table's 54 keys and the font Arial", () => {
  const english = Object.keys(table("en_US")._map);
  assert.equal(english.length, 54);
  for (const lan of LANGUAGES) {
    const t = table(lan);
    assert.deepEqual(Object.keys(t._map).sort(), [...english].sort(), lan);
    assert.equal(t.font_familiy, "Arial", lan);
    for (const [key, text] of Object.entries(t._map)) assert.ok(typeof text === "string" && text.length > 0, lan + " " + key);
  }
  const en = table("en_US")._map;
  assert.equal(en.Protocil_hint, "（Please read and agree to the agreement to continue with setup.）");
  assert.equal(en.Installing, "Installing…");
  assert.equal(en.Confirm_quick_uninstall, "Are you sure you want to completely remove Corvalo and all of its components?");
});
