// The installer pages' flows on a recording view: controller messages in, native
// calls and dialogs out.
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const { loadPage, settle, PAGE_SCRIPTS } = require("./harness");

function page(name, options = {}) {
  const p = loadPage(PAGE_SCRIPTS(name), Object.assign({ page: "app/installer/" + name + ".htm" }, options));
  p.ready();
  return p;
}

function plain(value) {
  return JSON.parse(JSON.stringify(value));
}

// The dialogs opened so far: [id, options without params, params without functions].
function dialogs(p) {
  return p.view.calls
    .filter((c) => c.method === "open_frame")
    .map((c) => {
      const options = Object.assign({}, c.args[2]);
      const params = options.params;
      delete options.params;
      return { name: c.args[0], url: c.args[1], options, params };
    });
}

test("install: a page centres itself on the screen at its size", async () => {
  for (const [name, size] of [
    ["install", [599, 399]],
    ["uninstall", [599, 377]],
    ["existmutex", [419, 203]],
    ["noini", [419, 203]],
    ["selectlanguage", [419, 203]],
  ]) {
    const p = page(name);
    await settle();
    const move = p.view.calls.find((c) => c.method === "move");
    assert.deepEqual(move.args, [Math.trunc((1024 - size[0]) / 2), Math.trunc((768 - size[1]) / 2), size[0], size[1]], name);
    assert.deepEqual(p.errors, [], name);
  }
});

test("install: progress shows p x 10 / 11, clamped to 0..99; bad values change nothing", () => {
  const p = page("install");
  p.send("changestatus", { old: "install_wait", new: "install_uninstall" });
  const cases = [
    [0, "0%"],
    [30, "27%"],
    [50, "45%"],
    [98, "89%"],
    [100, "90%"],
    [1000, "99%"],
    [-5, "0%"],
  ];
  for (const [progress, shown] of cases) {
    p.send("processlist", { progress });
    assert.equal(p.el("percent").textContent, shown, String(progress));
    assert.equal(p.el("bar_fore").style.width, shown);
  }
  p.send("processlist", { progress: 30 });
  for (const bad of [{ progress: "40" }, {}, { progress: null }, "not json", "[1]"]) p.send("processlist", bad);
  assert.equal(p.el("percent").textContent, "27%");
  assert.deepEqual(p.errors, []);
});

test("install: 99 counts from 90 to 99 unscaled, one step each 50 ms, then asks once to run the product", () => {
  const p = page("install");
  p.send("changestatus", { old: "install_wait", new: "install_uninstall" });
  p.send("processlist", { progress: 45 });
  p.send("processlist", { progress: 99 });
  assert.equal(p.el("percent").textContent, "90%");
  const seen = [];
  for (let i = 0; i < 9; ++i) {
    p.clock.advance(50);
    seen.push(p.el("percent").textContent);
  }
  assert.deepEqual(seen, ["91%", "92%", "93%", "94%", "95%", "96%", "97%", "98%", "99%"]);
  p.send("processlist", { progress: 99 });
  p.send("processlist", { progress: 60 });
  p.clock.advance(5000);
  assert.equal(p.el("percent").textContent, "99%");
  const finish = p.natives().filter(([n]) => n === "OnInstallFinish");
  assert.deepEqual(finish, [["OnInstallFinish", ["run"]]]);
  assert.equal(p.el("state_text").textContent, "Installed");
});

test("install: a second 99 during the count does not start another", () => {
  const p = page("install");
  p.send("processlist", { progress: 99 });
  p.clock.advance(200);
  p.send("processlist", { progress: 99 });
  p.clock.advance(1000);
  assert.equal(p.natives().filter(([n]) => n === "OnInstallFinish").length, 1);
});

test("install: the install button's path check and its answers", async () => {
  const cases = [
    ['{"statue":true,"path":"C:\\\\Apps\\\\Quenzel"}', null],
    ['{"statue":false,"error_code":"toolong"}', "Error_toolong"],
    ['{"statue":false,"error_code":"nospace"}', "Error_nospace"],
    ['{"statue":false,"error_code":"root"}', "Error_root"],
    ['{"statue":false,"error_code":"write"}', "Error_path"],
    ["", "Error_path"],
  ];
  for (const [answer, errorKey] of cases) {
    const p = page("install", { answers: { DecisionPath: answer } });
    p.send("setinstallpath", { path: "C:\\Program Files (x86)\\Quenzel" });
    p.send("waitforpath", { action: "ask" });
    p.el("toggle").click(); // custom mode
    p.el("path").value = "C:\\Apps";
    p.el("btn_install").click();
    await settle();
    const natives = p.natives();
    assert.deepEqual(natives.find(([n]) => n === "DecisionPath"), ["DecisionPath", ["C:\\Apps"]]);
    const sent = natives.filter(([n]) => n === "SendSignal").map(([, a]) => a);
    const line = p.el("error_line").textContent;
    if (errorKey === null) {
      assert.deepEqual(sent, [
        { type: "installparameter", action: "ok", path: "C:\\Apps\\Quenzel", desktop: true, quick: true, anoshortcut: false, inoshortcut: true },
      ]);
      assert.equal(line, "");
      assert.equal(p.el("btn_install").disabled, true, "no second answer while the controller decides");
    } else {
      assert.deepEqual(sent, [], answer);
      assert.equal(line, p.context.language_en_US._map[errorKey], answer);
      assert.equal(p.el("btn_install").disabled, true);
      // Typing another path clears the error and enables the button again.
      p.el("path").dispatch("input");
      assert.equal(p.el("error_line").textContent, "");
      assert.equal(p.el("btn_install").disabled, false);
    }
    assert.deepEqual(p.errors, []);
  }
});

test("install: quick mode installs into the remembered default path", async () => {
  const p = page("install", { answers: { DecisionPath: '{"statue":true,"path":"D:\\\\X\\\\Quenzel"}' } });
  p.send("setinstallpath", { path: "D:\\X" });
  p.el("path").value = "ignored in quick mode";
  p.el("btn_install").click();
  await settle();
  assert.deepEqual(p.natives().find(([n]) => n === "DecisionPath"), ["DecisionPath", ["D:\\X"]]);
});

test("install: the agreement box and the product boxes disable the install button, the toggle and the path row", () => {
  const p = page("install");
  const state = () => [p.el("btn_install").disabled, p.el("toggle").classes.has("disabled"), p.el("path").disabled];
  assert.deepEqual(state(), [false, false, false]);
  p.el("agree_text").click();
  assert.deepEqual(state(), [true, true, true]);
  p.el("chk_agree").click();
  assert.deepEqual(state(), [false, false, false]);
  p.el("toggle").click();
  assert.equal(p.el("toggle").textContent, "Quick Install>");
  assert.equal(p.el("install_label").textContent, "Start");
  assert.ok(p.el("landing").src.endsWith("landing_custom.png"));
  // Enter and Tab stay out of the path field.
  assert.equal(p.el("path").dispatch("keydown", { key: "Enter" }).defaultPrevented, true);
  assert.equal(p.el("path").dispatch("keydown", { key: "Tab" }).defaultPrevented, true);
  assert.equal(p.el("path").dispatch("keydown", { key: "a" }).defaultPrevented, false);
});

test("install: Browse puts the chosen folder in the field, or shows why it cannot be used", async () => {
  const cases = [
    ["", "C:\\before", ""],
    ['{"statue":true,"pos":"E:\\\\Games"}', "E:\\Games", ""],
    ['{"statue":false,"error_code":"nospace","pos":"F:\\\\"}', "F:\\", "Insufficient Disk Space."],
    ["null", "C:\\before", "Invalid installation directory. Please select a different destination!"],
  ];
  for (const [answer, field, line] of cases) {
    const p = page("install", { answers: { SelectFolderPostion: answer } });
    p.el("toggle").click();
    p.el("path").value = "C:\\before";
    p.el("btn_browse").click();
    await settle();
    assert.equal(p.el("path").value, field, answer);
    assert.equal(p.el("error_line").textContent, line, answer);
  }
});

test("install: waitforpath asks, skips to the progress panel, or shows why the folder was refused", () => {
  const p = page("install");
  p.send("waitforpath", { action: "ask" });
  assert.deepEqual(p.natives().at(-1), ["showwin", ["show"]]);
  assert.equal(p.el("progress").hidden, true);
  p.send("waitforpath", { action: "invalid", error: "toolong" });
  assert.deepEqual(p.natives().at(-1), ["showwin", ["show"]]);
  assert.equal(p.el("error_line").textContent, "The specified path is too long. Please select a different destination!");
  p.send("waitforpath", { action: "skip" });
  assert.equal(p.el("progress").hidden, false);
  assert.equal(p.el("prepare").hidden, true);
});

test("install: the run's questions and its end", async () => {
  const p = page("install");
  await settle();
  p.send("waitforrunnow", {});
  assert.deepEqual(p.natives().at(-1), ["SendSignal", { type: "runnow", runnow: true }]);
  p.send("changestatus", { old: "install_wait", new: "install_uninstall" });
  assert.equal(p.el("progress").hidden, false);
  // Closing is refused once the install proper began: no question, nothing sent.
  const before = p.view.calls.length;
  assert.equal(p.view.onclose(), false);
  p.clock.advance(10);
  await settle();
  assert.equal(p.view.calls.length, before);
  p.send("changestatus", { old: "install_runlist", new: "install_success" });
  await settle();
  assert.deepEqual(p.natives().slice(-2), [
    ["OnDetail", ["true"]],
    ["DestroyWindow", null],
  ]);
  assert.equal(p.view.calls.at(-1).method, "close");
  assert.equal(p.view.onclose(), true);
});

test("install: install_error ends the run without a result", async () => {
  const p = page("install");
  p.send("changestatus", { old: "install_wait", new: "install_error" });
  await settle();
  assert.deepEqual(p.natives(), [["DestroyWindow", null]]);
  assert.equal(p.view.calls.at(-1).method, "close");
});

test("install: the close button asks, and Confirm cancels the run through the controller", async () => {
  const p = page("install");
  p.el("btn_close").click();
  await settle();
  const [d] = dialogs(p);
  assert.equal(d.name, "Corvalo");
  assert.equal(d.url, "plovis://pack/app/installer/notify.htm");
  assert.deepEqual(d.options, { single: true, appwindow: true, shadow: true, transparent: false, parent: "install" });
  assert.deepEqual(plain(d.params), {
    id: "quitinstall",
    content: "Confirm_quit",
    button1: "Confirm",
    button2: "Cancel",
    buttonnum: 2,
    rect: { left: 100, top: 100, right: 699, bottom: 499 },
    lan: "en_US",
    window_hide: false,
  });
  assert.ok(!p.natives().some(([n]) => n === "showwin"), "the quit question keeps its opener visible");
  d.params.postmsg("click left");
  await settle();
  assert.deepEqual(p.natives().at(-1), ["SendSignal", { type: "installparameter", action: "cancel" }]);
  assert.equal(p.view.onclose(), true, "closing is allowed after Confirm");
});

test("install: a close request from elsewhere asks after 1 ms; Confirm ends the run here", async () => {
  const p = page("install", { answers: { "view.state": "minimized" } });
  assert.equal(p.view.onclose(), false);
  assert.equal(dialogs(p).length, 0);
  p.clock.advance(1);
  await settle();
  const [d] = dialogs(p);
  assert.deepEqual(plain(d.params.rect), { left: -32000, top: -32000, right: -32000, bottom: -32000 });
  d.params.postmsg("click left");
  await settle();
  assert.ok(!p.natives().some(([n]) => n === "SendSignal"));
  assert.deepEqual(p.natives().at(-1), ["DestroyWindow", null]);
});

test("install: version and running-program questions open their dialogs behind a hidden window", async () => {
  const cases = [
    ["waitforversion", { action: "error", error: "local_new" }, "local_new", "Confirm_exist_main"],
    ["waitforversion", { action: "error", error: "other" }, "versonerr", "Confirm_exist_Simple"],
    ["waitforstopservice", {}, "stopapp", "Confirm_running"],
  ];
  for (const [type, body, id, content] of cases) {
    const p = page("install");
    p.send("setlanguage", { lan: "vi_VN" });
    p.send(type, body);
    await settle();
    assert.deepEqual(p.natives().at(-1), ["showwin", ["hide"]], id);
    const [d] = dialogs(p);
    assert.equal(d.params.id, id);
    assert.equal(d.params.content, content);
    assert.equal(d.params.lan, "vi_VN");
    assert.equal(d.options.parent, undefined, "only the quit question is modal");
  }
  const p = page("install");
  p.send("waitforversion", { action: "ok" });
  await settle();
  assert.equal(dialogs(p).length, 0);
});

test("install: versonerr's Confirm opens the product page and ends the run", async () => {
  const p = page("install");
  p.view.setup_site = "http://127.0.0.1:9/";
  p.send("waitforversion", { action: "error", error: "x" });
  await settle();
  dialogs(p)[0].params.postmsg("click left");
  await settle();
  const n = p.natives();
  assert.deepEqual(n.find(([x]) => x === "ShellExecute"), ["ShellExecute", ["open", "http://127.0.0.1:9/veltsuite/"]]);
  assert.deepEqual(n.at(-1), ["DestroyWindow", null]);
});

test("install: the agreement link opens the agreement page of the site", async () => {
  const p = page("install");
  p.view.setup_site = "http://127.0.0.1:9";
  p.el("protocol").click();
  await settle();
  assert.deepEqual(p.natives().at(-1), ["ShellExecute", ["open", "http://127.0.0.1:9/agreement/pc.html"]]);
});

test("install: bad messages are logged and change nothing", async () => {
  const p = page("install");
  const bad = [
    ["changestatus", "{"],
    ["changestatus", {}],
    ["changestatus", { new: "install_interrupt" }],
    ["waitforpath", { action: 3 }],
    ["setinstallpath", { path: 7 }],
    ["setlanguage", { lan: null }],
    ["processlist", []],
    ["nousemsg", ""],
  ];
  for (const [type, body] of bad) p.send(type, body);
  await settle();
  assert.deepEqual(p.natives(), []);
  assert.equal(p.el("prepare").hidden, false);
  assert.ok(p.view.calls.filter((c) => c.method === "log").length >= 6);
  assert.deepEqual(p.errors, []);
});

test("install: slides slide in along 1 - (1 - s)^4, stay, fade; languages without slides show none", () => {
  const p = loadPage(PAGE_SCRIPTS("install"));
  const look = p.context.slide_look;
  const cases = [
    [1, 0, 255, 1],
    [1, 1, 170, 1],
    [13, 0, 16, 1],
    [25, 0, 0, 1],
    [25, 1, 0, 1],
    [50, 0, 0, 1],
    [75, 0, 0, 1],
    [80, 0, 0, 0.5],
    [85, 0, 0, 0],
  ];
  for (const [step, index, offset, opacity] of cases) assert.deepEqual(plain(look(step, index)), { offset, opacity }, step + "/" + index);
  const source = p.context.slide_source;
  assert.equal(source(11, "th_TH"), "res/rotate11_th_TH.png");
  assert.equal(source(21, "zh_CN"), "res/rotate21_zh_CN.png");
  assert.equal(source(31, "de_DE"), "");
  assert.equal(source(12, "de_DE"), "res/rotate12.png");
});

test("install: once 99 has come the group on display stays after its slide-in", () => {
  const p = page("install");
  p.send("changestatus", { old: "install_wait", new: "install_uninstall" });
  p.clock.advance(30 * 90); // into the second group
  assert.equal(p.context.install_page.slide_group, 1);
  p.send("processlist", { progress: 99 });
  p.clock.advance(30 * 200);
  assert.equal(p.context.install_page.slide_group, 1);
  assert.equal(p.context.install_page.slide_timer, 0);
});

test("uninstall: confirmation, progress, a refused close during the action list, and the end", async () => {
  const p = page("uninstall");
  p.send("waitforuninstall", {});
  await settle();
  assert.deepEqual(p.natives()[0], ["showwin", ["hide"]]);
  const [d] = dialogs(p);
  assert.equal(d.params.id, "start_uninstall");
  assert.equal(d.params.content, "Confirm_quick_uninstall");
  assert.deepEqual(plain(d.params.screen), { left: 0, top: 0, right: 1024, bottom: 768 });
  d.params.postmsg("click left");
  await settle();
  assert.deepEqual(p.natives().slice(-2), [
    ["SendSignal", { type: "uninstallparameter", action: "ok" }],
    ["showwin", ["show"]],
  ]);
  p.send("processlist", { progress: 40 });
  assert.equal(p.el("percent").textContent, "40%");
  assert.equal(p.el("progress").hidden, false);
  const before = p.natives().length;
  assert.equal(p.view.onclose(), false);
  p.el("btn_close").click();
  p.clock.advance(5);
  await settle();
  assert.equal(p.natives().length, before, "no DestroyWindow while the product is half removed");
  p.send("processlist", { progress: 99 });
  assert.equal(p.el("state_text").textContent, "Completed");
  p.send("changestatus", { old: "uninstall_processlist", new: "uninstall_success", deleteservice: true });
  await settle();
  assert.deepEqual(p.natives().slice(-2), [
    ["OnDetail", ["true"]],
    ["DestroyWindow", null],
  ]);
});

test("uninstall: before the action list any close ends the run", async () => {
  const p = page("uninstall");
  p.send("showmainwin", {});
  p.send("waitforrunnow", {});
  p.send("waitforversion", {});
  assert.deepEqual(p.natives(), [
    ["showwin", ["show"]],
    ["SendSignal", { type: "runnow", runnow: true }],
  ]);
  p.el("btn_close").click();
  await settle();
  assert.deepEqual(p.natives().at(-1), ["DestroyWindow", null]);
});

test("uninstall: with nothing installed the page says so and stays until it is closed", async () => {
  const p = page("uninstall");
  p.send("setlanguage", { lan: "en_US" });
  p.send("changestatus", { old: "uninstall_check", new: "uninstall_error" });
  await settle();
  assert.equal(p.el("waiting_text").textContent, "Corvalo is not installed, so there is nothing to uninstall.");
  assert.deepEqual(p.natives(), [["showwin", ["show"]]]);
  p.clock.advance(60000);
  await settle();
  assert.deepEqual(p.natives(), [["showwin", ["show"]]], "the page waits for the person");
  p.el("btn_close").click();
  await settle();
  assert.deepEqual(p.natives().at(-1), ["DestroyWindow", null]);
  // A run that fails later (its running-program question cancelled) closes at once.
  const later = page("uninstall");
  later.send("changestatus", { old: "uninstall_checkopen", new: "uninstall_error" });
  await settle();
  assert.deepEqual(later.natives(), [["DestroyWindow", null]]);
});

test("uninstall: the running-program question continues through the dialog", async () => {
  const p = page("uninstall");
  p.send("waitforstopservice", {});
  await settle();
  const [d] = dialogs(p);
  assert.equal(d.params.id, "stopapp_uninstall");
  d.params.postmsg("click left");
  await settle();
  assert.deepEqual(p.natives().at(-1), ["SendSignal", { type: "stopservice", stop: "stop" }]);
});

// A dialog page with its parameters.
function dialog(params) {
  return page("notify", { answers: { "view.get_params": params } });
}

test("notify: each dialog's text, buttons and what they do", async () => {
  const cases = [
    // id, layout, texts, left button effect, right button effect
    ["local_new", "layout-one", ["Corvalo has already been installed.", "Close"], null, null],
    ["versonerr", "layout-two", ["The latest version of Corvalo is available. Would you like to update now?", "OK", "Close"], "postmsg", "ExitProcess"],
    ["stopapp", "layout-stopapp", ["Corvalo is still running. Corvalo will be closed to continue.", "OK", "Cancel"], "stopservice", "ExitProcess"],
    ["quitinstall", "layout-two", ["Are you sure to quit setup wizard?", "OK", "Cancel"], "postmsg", "close"],
    ["start_uninstall", "layout-two", ["Are you sure you want to completely remove Corvalo and all of its components?", "OK", "Cancel"], "postmsg", "ExitProcess"],
    ["stopapp_uninstall", "layout-two", ["Corvalo is still running. Corvalo will be closed to continue.", "OK", "Cancel"], "postmsg", "ExitProcess"],
  ];
  // The opener's parameters, as open_dialog builds them.
  const opener = loadPage(PAGE_SCRIPTS("install")).context.DIALOGS;
  for (const [id, layout, texts, left, right] of cases) {
    const run = async (button) => {
      const posted = [];
      const params = Object.assign({ id, lan: "en_US", postmsg: (x) => posted.push(x) }, opener[id]);
      const p = dialog({ params });
      await settle();
      assert.ok(p.document.body.classes.has(layout), id);
      const shown = [p.el("text").textContent];
      if (layout === "layout-one") shown.push(p.el("label_single").textContent);
      else shown.push(p.el("label_left").textContent, p.el("label_right").textContent);
      assert.deepEqual(shown, texts, id);
      p.el(button).click();
      await settle();
      return { natives: p.natives(), posted, closed: p.view.calls.some((c) => c.method === "close") };
    };
    if (left === null) {
      const r = await run("btn_single");
      assert.deepEqual(r.natives, [["ExitProcess", []]], id);
      continue;
    }
    const l = await run("btn_left");
    assert.ok(l.closed, id + " left closes");
    if (left === "postmsg") {
      assert.deepEqual(l.posted, ["click left"], id);
      assert.deepEqual(l.natives, [], id);
    } else {
      assert.deepEqual(l.posted, [], id);
      assert.deepEqual(l.natives, [["SendSignal", { type: "stopservice", stop: "stop" }]], id);
    }
    for (const button of ["btn_right", "btn_close"]) {
      const r = await run(button);
      if (right === "close") {
        assert.ok(r.closed, id);
        assert.deepEqual(r.natives, [], id);
      } else {
        assert.deepEqual(r.natives, [["ExitProcess", []]], id + " " + button);
      }
    }
  }
});

test("notify: the dialog shows the opener's language by the language rule", async () => {
  for (const [lan, text] of [
    ["th_TH", "คุณแน่ใจหรือไม่ว่าจะออกจากตัวช่วยติดตั้ง?"],
    ["zh_CN", "Are you sure to quit setup wizard?"],
    ["de_DE", "Are you sure to quit setup wizard?"],
  ]) {
    const p = dialog({ params: { id: "quitinstall", content: "Confirm_quit", button1: "Confirm", button2: "Cancel", lan } });
    await settle();
    assert.equal(p.el("text").textContent, text, lan);
    assert.equal(p.el("text").getAttribute("font-familiy"), "Arial");
  }
});

test("notify: placement over the opener's rectangle within the screen, or centred", async () => {
  const screen = [0, 0, 1024, 768];
  const cases = [
    [undefined, [282, 271]],
    [{ left: 100, top: 100, right: 699, bottom: 499 }, [169, 186]],
    [{ left: 800, top: 100, right: 1399, bottom: 499 }, [564, 186]],
    [{ left: 100, top: 600, right: 699, bottom: 999 }, [169, 507]],
    [{ left: 0, top: 0, right: 100, bottom: 100 }, [0, 0]],
    [{ left: -32000, top: -32000, right: -32000, bottom: -32000 }, [282, 253]],
    [{ left: "x", top: 0, right: 10, bottom: 10 }, [282, 253]],
  ];
  const p = loadPage(PAGE_SCRIPTS("notify"), { page: "app/installer/notify.htm" });
  for (const [rect, at] of cases) {
    const r = p.context.notify_place(rect, screen);
    assert.deepEqual([r.left, r.top], at, JSON.stringify(rect));
  }
  const q = dialog({ params: { id: "quitinstall", rect: { left: 100, top: 100, right: 699, bottom: 499 } } });
  await settle();
  assert.deepEqual(q.view.calls.find((c) => c.method === "move").args, [169, 186, 460, 226]);
});

test("hint pages: the text in the run's language; every way of closing ends the process", async () => {
  for (const [name, key] of [
    ["existmutex", "Hint_existmutex"],
    ["noini", "Hint_noini"],
  ]) {
    for (const close of ["btn_single", "btn_close", "request"]) {
      const p = page(name);
      p.send("setlanguage", { lan: "id_ID" });
      assert.equal(p.el("text").textContent, p.context.language_id_ID._map[key]);
      if (close === "request") {
        assert.equal(p.view.onclose(), false);
        p.clock.advance(1);
      } else {
        p.el(close).click();
      }
      await settle();
      assert.deepEqual(p.natives(), [["ExitProcess", []]], name + " " + close);
    }
  }
});

test("selectlanguage: the choice from initlanguage, the menu, and the end", async () => {
  const cases = [
    ["zh_CN", null, "btn_confirm", "zh_CN"],
    ["en_US", null, "btn_close", "en_US"],
    ["de_DE", "zh_CN", "btn_confirm", "zh_CN"],
    ["zh_CN", "en_US", "btn_confirm", "en_US"],
  ];
  for (const [initial, picked, button, chosen] of cases) {
    const p = page("selectlanguage");
    p.send("initlanguage", { lan: initial });
    assert.equal(p.el("language_name").textContent, initial === "zh_CN" ? "简体中文" : "English");
    if (picked) p.context.choose(picked); // as the menu's item does
    p.el(button).click();
    await settle();
    assert.deepEqual(p.natives(), [
      ["SetLanguage", [chosen]],
      ["ExitProcess", []],
    ]);
  }
  const p = page("selectlanguage");
  assert.equal(p.view.onclose(), false);
  p.clock.advance(1);
  await settle();
  const [d] = dialogs(p);
  assert.equal(d.params.id, "quitinstall");
  assert.equal(d.options.parent, undefined);
  d.params.postmsg("click left");
  await settle();
  assert.deepEqual(p.natives(), [["ExitProcess", []]]);
});

test("language switch: every translated text of a page follows setlanguage", () => {
  const p = page("install");
  const ids = ["install_label", "toggle", "agree_text", "protocol", "state_text"];
  const english = ids.map((id) => p.el(id).textContent);
  assert.deepEqual(english, ["Quick Install", "Custom install>", "I have read and agree to the", "User agreement", "Installing…"]);
  p.send("setlanguage", { lan: "zh_TW" });
  assert.deepEqual(
    ids.map((id) => p.el(id).textContent),
    ["快速安裝", "自訂安裝>", "我已閱讀並同意", "使用者協議", "正在安裝…"]
  );
  // Two elements with the same key both switch.
  const titles = p.document.querySelectorAll(".trans").filter((e) => e.getAttribute("font-familiy") && e.classes.has("title"));
  assert.equal(titles.length, 2);
  p.send("setlanguage", { lan: "de_DE" });
  assert.deepEqual(ids.map((id) => p.el(id).textContent), english);
});
