"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const vm = require("node:vm");
const { loadScript } = require("./load-script.js");

// Values made in the scripts' own context, compared by their JSON.
const plain = (value) => JSON.parse(JSON.stringify(value));

const OndrixBackNavigation = vm.runInContext("OndrixBackNavigation", loadScript("navigation-alerts.js"));

function visit(routes, history = { stack: [], lastRoute: null }) {
  return routes.reduce((seen, route) => OndrixBackNavigation.observe(seen, route, false), history);
}

test("the screen history keeps the last 30 previous screens", () => {
  const screens = Array.from({ length: 35 }, (_, index) => `s${index + 1}`);
  const history = visit(["dashboard", ...screens]);
  // 35 changes push dashboard and s1 to s34; the five oldest fall out.
  assert.deepEqual(plain(history.stack), screens.slice(4, 34));
  assert.equal(history.lastRoute, "s35");
});

test("a redraw of the same screen and a move made by Back add nothing", () => {
  const history = visit(["dashboard", "documents", "documents"]);
  assert.deepEqual(plain(history.stack), ["dashboard"]);
  const back = OndrixBackNavigation.observe({ stack: [], lastRoute: "documents" }, "dashboard", true);
  assert.deepEqual(plain(back), { stack: [], lastRoute: "dashboard" });
});

test("Back twice on the dashboard within 2,000 ms leaves", () => {
  const cases = [
    ["a first press", null, 1000, { exit: false, lastBackAt: 1000 }],
    ["a second press 1,999 ms later", 1000, 2999, { exit: true, lastBackAt: null }],
    ["a second press 2,000 ms later", 1000, 3000, { exit: false, lastBackAt: 3000 }],
  ];
  for (const [name, lastBackAt, now, answer] of cases) assert.deepEqual(plain(OndrixBackNavigation.dashboardPress(lastBackAt, now)), answer, name);
});
