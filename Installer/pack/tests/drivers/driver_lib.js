// Helpers of the page-test drivers: a driver file is this file followed by a scenario,
// added to every page of a run (CORVALO_PAGE_DRIVER). Each page runs the scenario's
// function for its own file name, if there is one.
var driver = {
  page: location.pathname.split("/").pop(),
  showed: false,
  watchers: new Set(),
  // A line in the program's debugger output: "driver: <page>: <text>".
  say: function (text) {
    return view.log("driver", driver.page + ": " + text);
  },
  el: function (id) {
    return document.getElementById(id);
  },
  text: function (id) {
    var e = driver.el(id);
    return e ? e.textContent : "";
  },
  // Resolves once test() holds, looking again whenever the document changes or the
  // page calls a native function, and every 25 ms for state that is neither (a hidden
  // page's timers may be held back, so the other two come first).
  until: function (test) {
    return new Promise(function (resolve) {
      var observer = null;
      var timer = 0;
      var look = function () {
        var value = false;
        try {
          value = test();
        } catch (e) {}
        if (!value) return false;
        if (observer) observer.disconnect();
        clearInterval(timer);
        driver.watchers.delete(look);
        resolve(value);
        return true;
      };
      if (look()) return;
      observer = new MutationObserver(look);
      observer.observe(document.documentElement, { subtree: true, childList: true, attributes: true, characterData: true });
      driver.watchers.add(look);
      timer = setInterval(look, 25);
    });
  },
  // Resolves once the page has shown its window ("showwin" "show"), or at once for a
  // page that is shown from the start.
  untilShown: function () {
    return driver.until(function () {
      return driver.showed || !/^(install|uninstall)\.htm$/.test(driver.page);
    });
  },
  click: function (id) {
    driver.el(id).click();
  },
  type: function (id, text) {
    var e = driver.el(id);
    e.focus();
    e.value = text;
    e.dispatchEvent(new Event("input", { bubbles: true }));
  },
  shot: function (name) {
    return window.__plovis.snapshot(name);
  },
};

// The window's rectangle once it has the page's size. The display layer can take the
// first of the two configure events that answer a move and size (the new place with
// the old size) for a change from outside and shrink the window back to its former
// size: then the page's own placement is asked for again. The page itself learns its new
// size a little after the window has it: until then its layout is that of the old size
// (a dialog's buttons laid out for 1 x 1), so a rectangle read off an element would not be
// where the person sees it.
async function sized_box(width, place) {
  for (;;) {
    var box = await view.box("window");
    if (box[2] - box[0] >= width && window.innerWidth >= width) return box;
    await new Promise(function (resolve) { setTimeout(resolve, 20); });
    box = await view.box("window");
    if (box[2] - box[0] < width) await place();
  }
}

// Notes when the page shows its window, without asking the host in between.
(function () {
  var invoke = view.invoke;
  view.invoke = function (name, args) {
    if (name === "showwin" && args === '["show"]') driver.showed = true;
    driver.watchers.forEach(function (look) {
      look();
    });
    return invoke.apply(view, arguments);
  };
})();

// The scenario starts once the page and its images are loaded (the driver itself is
// added when the document is parsed, which may be after the load on a fast page).
(function () {
  var start = function () {
    var run = typeof scenario === "object" ? scenario[driver.page] : null;
    if (typeof run !== "function") return;
    driver.say("scenario starts");
    Promise.resolve()
      .then(run)
      .catch(function (e) {
        driver.say("failed: " + (e && e.stack ? e.stack : e));
      });
  };
  if (document.readyState === "complete") setTimeout(start, 0);
  else window.addEventListener("load", start);
})();
