// What the screenshot run does on each page; `shots_run` (set before this file) names
// the run: "install" (setup.exe -install), "uninstall" (the product folder's
// setup.exe), or the mode pageview shows. Each picture is taken once the page's images
// are in and a frame has been drawn.

function shots_frame() {
  return new Promise(function (resolve) {
    requestAnimationFrame(function () {
      requestAnimationFrame(resolve);
    });
  });
}

// Resolves once every image of the page has loaded or failed.
function shots_images() {
  return Promise.all(Array.prototype.map.call(document.images, function (img) {
    if (img.complete) return null;
    return new Promise(function (resolve) {
      img.addEventListener("load", resolve, { once: true });
      img.addEventListener("error", resolve, { once: true });
    });
  }));
}

// The page's own placement of its window, asked for again when the display layer has
// shrunk the window back to its former size (it can take the first of the two
// configure events that answer a move and size for a change from outside).
function shots_place() {
  switch (driver.page) {
    case "install.htm": return centre_window(599, 399);
    case "uninstall.htm": return centre_window(599, 377);
    case "notify.htm": return apply_params(notify_page.params);
    default: return centre_window(419, 203);
  }
}

async function shots_take(name) {
  // The page has placed and sized its window (every page is at least 419 x 203).
  for (;;) {
    const box = await view.box("window");
    if (box[2] - box[0] >= 400 && window.innerWidth >= 400) break;
    await new Promise(function (resolve) { setTimeout(resolve, 20); });
    const again = await view.box("window");
    if (again[2] - again[0] < 400) await shots_place();
  }
  await shots_images();
  if (document.fonts) await document.fonts.ready;
  await shots_frame();
  const ok = await driver.shot(name);
  driver.say("shot " + name + " " + ok);
}

// Holds a final status back until `until` settles, so the window stays for its picture.
function shots_hold_end(handlers, until) {
  const changestatus = handlers.changestatus;
  handlers.changestatus = function (body) {
    if (!/_(success|error)$/.test(String(body["new"]))) return changestatus(body);
    until.then(function () {
      changestatus(body);
    });
  };
}

// Opens dialog `id` over the install page and waits until its picture is taken (the
// dialog page answers through postmsg). A dialog of the same name still closing makes
// open_frame answer false: then the next try follows.
async function shots_dialog(id) {
  let shown;
  const done = new Promise(function (resolve) {
    shown = resolve;
  });
  for (;;) {
    const rect = await velt_view.rect();
    const opened = await open_dialog(id, function () { shown(); }, { rect: rect, shot: true });
    if (opened !== false) break;
    await native_buss.showwin(["show"]);
    await new Promise(function (resolve) { setTimeout(resolve, 20); });
  }
  await done;
  await native_buss.showwin(["show"]);
}

let shots_install_done;
const shots_install_shot = new Promise(function (resolve) {
  shots_install_done = resolve;
});
// A progress picture shows the run half way, at the same step on every run: progress past
// half way waits for the picture, and the picture waits until every step up to half way
// is drawn and the next one is held (`at_half_way`).
function shots_hold_progress(handlers, shot) {
  const state = { received: -1, drawn: -1, holding: false };
  const processlist = handlers.processlist;
  let held = Promise.resolve();
  handlers.processlist = function (body) {
    const past_half = body.progress > 50;
    if (past_half) {
      state.holding = true;
      held = held.then(function () { return shot; });
    } else {
      state.received = body.progress;
    }
    held = held.then(function () {
      processlist(body);
      if (!past_half) state.drawn = body.progress;
    });
  };
  state.at_half_way = function () {
    return state.holding && state.drawn === state.received;
  };
  return state;
}

let shots_install_progress = null;
if (typeof install_handlers === "object") {
  shots_hold_end(install_handlers, shots_install_shot);
  shots_install_progress = shots_hold_progress(install_handlers, shots_install_shot);
}
let shots_uninstall_done;
const shots_uninstall_shot = new Promise(function (resolve) {
  shots_uninstall_done = resolve;
});
let shots_uninstall_progress = null;
if (typeof uninstall_handlers === "object") {
  shots_hold_end(uninstall_handlers, shots_uninstall_shot);
  shots_uninstall_progress = shots_hold_progress(uninstall_handlers, shots_uninstall_shot);
}

var scenario = {
  "install.htm": async function () {
    await driver.untilShown();
    await shots_take("install-quick");
    driver.click("toggle");
    driver.type("path", "Apps");
    driver.click("btn_install");
    await driver.until(function () { return driver.text("error_line") !== ""; });
    await shots_take("install-custom-error");
    for (const id of ["local_new", "versonerr", "stopapp", "stopapp_uninstall"]) await shots_dialog(id);
    // The quit question: its own page answers Cancel once its picture is taken. While
    // the last dialog is still closing, open_frame answers false: then again.
    let quit_answer = false;
    const open = open_dialog;
    open_dialog = function () {
      return open.apply(null, arguments).then(function (answer) {
        quit_answer = answer;
        return answer;
      });
    };
    while (quit_answer === false) {
      driver.click("btn_close");
      await driver.until(function () { return install_page.quit_open; });
      await driver.until(function () { return !install_page.quit_open; });
      if (quit_answer === false) await new Promise(function (resolve) { setTimeout(resolve, 20); });
    }
    open_dialog = open;
    driver.type("path", "C:\\Apps");
    driver.click("btn_install");
    await driver.until(function () {
      // Half way, with the slide group on display settled in its place.
      const settled = install_page.slide_step >= SLIDE_IN_STEPS &&
        (install_page.slide_step < SLIDE_IN_STEPS + SLIDE_STAY_STEPS || !install_page.slide_timer);
      return !driver.el("progress").hidden && shots_install_progress.at_half_way() && settled;
    });
    await shots_take("install-progress");
    shots_install_done();
  },
  "notify.htm": async function () {
    await driver.until(function () { return driver.text("text") !== "" && notify_page.params.id; });
    const p = notify_page.params;
    await shots_take("dialog-" + p.id);
    if (p.shot) {
      await p.postmsg("shown");
      notify_close();
    } else if (p.id === "quitinstall") {
      driver.click("btn_right");
    } else {
      driver.click("btn_left");
    }
  },
  "uninstall.htm": async function () {
    await driver.until(function () {
      return !driver.el("progress").hidden && shots_uninstall_progress.at_half_way();
    });
    await shots_take("uninstall-progress");
    shots_uninstall_done();
  },
  "existmutex.htm": async function () {
    await driver.until(function () { return driver.text("text") !== "Hint_existmutex"; });
    await shots_take("existmutex");
    driver.click("btn_single");
  },
  "noini.htm": async function () {
    await driver.until(function () { return driver.text("text") !== "Hint_noini"; });
    await shots_take("noini");
    driver.click("btn_single");
  },
  "selectlanguage.htm": async function () {
    await driver.until(function () { return driver.text("hint") !== "Language_hint"; });
    driver.click("language");
    await driver.until(function () { return !driver.el("language_menu").hidden; });
    await shots_take("selectlanguage");
    driver.click("btn_confirm");
  },
};
