// Helpers of the page-test drivers: a driver file is this file followed by a scenario,
// added to every page of a run (CORVALO_PAGE_DRIVER). Each page runs the scenario's
// function for its own file name, if there is one.
var driver = {
  page: location.pathname.split("/").pop(),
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
  // Resolves once test() holds, looking again every 20 ms (animation frames do not run
  // in a hidden window).
  until: function (test) {
    return new Promise(function (resolve) {
      var look = function () {
        var value = false;
        try {
          value = test();
        } catch (e) {}
        if (value) resolve(value);
        else setTimeout(look, 20);
      };
      look();
    });
  },
  shown: function () {
    return view.state().then(function (s) {
      return s === "shown";
    });
  },
  untilShown: function () {
    var check = function () {
      return driver.shown().then(function (on) {
        return on ? true : new Promise(function (r) { setTimeout(r, 20); }).then(check);
      });
    };
    return check();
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

window.addEventListener("load", function () {
  var run = typeof scenario === "object" ? scenario[driver.page] : null;
  if (typeof run === "function") {
    Promise.resolve()
      .then(run)
      .catch(function (e) {
        driver.say("failed: " + (e && e.stack ? e.stack : e));
      });
  }
});
