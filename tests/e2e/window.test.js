'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { execSync } = require('node:child_process');
const { By } = require('selenium-webdriver');
const h = require('./support/harness');

let x;
test.before(async () => { x = await h.startDisplay(); });
test.after(async () => { await x.stop(); });

function hostFiles(dataHome) {
  const folder = h.dataFolder(dataHome);
  return execSync(`find ${folder} -mindepth 1 -path ${folder}/webview -prune -o -printf '%p %s %T@\\n' | sort`).toString();
}

test('without a display the program exits 101 with one line on the error stream', async () => {
  const { code, stderr } = await h.spawnProgram({ display: null, dataHome: h.makeDataHome() }).exited;
  assert.equal(code, 101);
  assert.match(stderr, /^Ondrix n’a pas pu démarrer: .+\n$/);
});

test('the window opens at its size, title and icon, and closing it ends the program writing nothing', async () => {
  const dataHome = h.makeDataHome();
  const program = h.spawnProgram({ display: x.display, dataHome });
  const info = await h.until('the window', () => h.windowInfo(x.display));
  assert.deepEqual(info, { title: h.title, width: 1280, height: 820, minWidth: 960, minHeight: 650, icon: true });

  // The web view keeps its own data (and creates it lazily) in "webview";
  // what must not change is every file of the host's own.
  await new Promise((resolve) => setTimeout(resolve, 1000));
  const before = hostFiles(dataHome);
  await h.closeWindow(x.display);
  const { code, stderr } = await program.exited;
  assert.equal(code, 0, stderr);
  assert.equal(hostFiles(dataHome), before);
});

test('a driver cannot take the window unless the program was started for automation', async () => {
  await assert.rejects(h.launch({ display: x.display, dataHome: h.makeDataHome(), args: [] }));
});

// The backdrop blur needs the compositor, which the view takes up only after
// its first frames: under the new-document overlay, the sidebar must look
// different with the blur switched off.
test('once the page has started, an overlay blurs the page under it', async () => {
  const app = await h.launch({ display: x.display, dataHome: h.makeDataHome() });
  try {
    const { driver } = app;
    await h.until('the shell', () => driver.executeScript('return Boolean(document.querySelector(".page-actions [data-action=new-document]"))'));
    await driver.executeScript(`
      document.getElementById('toast-root').style.display = 'none';
      document.querySelector('.page-actions [data-action="new-document"]').click();`);
    const shot = async (filter) => {
      await driver.executeScript(
        `const backdrop = document.querySelector('.overlay-backdrop');
         backdrop.style.animation = 'none';
         backdrop.style.backdropFilter = arguments[0];`,
        filter,
      );
      return driver.findElement(By.css('#app .sidebar')).takeScreenshot();
    };
    await h.until('a blurred backdrop', async () => (await shot('')) !== (await shot('none')));
  } finally {
    await app.stop();
  }
});

// Without a driver the view draws without the compositor until an overlay needs it. Under the
// new-document overlay the sharpest edge of the sidebar must then be blurred away, not only halved
// by the backdrop's half-opaque ink (as the same overlay comes out without the compositor).
test('without a driver, the first overlay takes up the compositor and blurs the page under it', async () => {
  const program = h.spawnProgram({ display: x.display, dataHome: h.makeDataHome() });
  const env = { ...process.env, DISPLAY: x.display };
  const SIDEBAR = 244;
  const luma = (row, at) => {
    const [r, g, b] = [0, 2, 4].map((c) => parseInt(row.substr(at * 6 + c, 2), 16));
    return 0.3 * r + 0.59 * g + 0.11 * b;
  };
  // Only the sidebar's top is measured: the new-document dialog is wide
  // enough to reach over the sidebar's right edge lower down.
  const sharpestEdge = (rows) => {
    let sharpest = 0;
    for (const row of rows.slice(0, 200)) {
      for (let at = 0; at + 1 < SIDEBAR; at += 1) sharpest = Math.max(sharpest, Math.abs(luma(row, at + 1) - luma(row, at)));
    }
    return sharpest;
  };
  const sidebar = async () => (await h.windowPixels(x.display))?.map((row) => row.slice(0, SIDEBAR * 6));
  const drawn = (rows) => rows && rows.length > 600 && rows.filter((row) => row.startsWith('101a31')).length > rows.length / 2;
  try {
    const before = await h.until('the shell, still', async () => {
      const first = await sidebar();
      await new Promise((resolve) => setTimeout(resolve, 300));
      const second = await sidebar();
      return drawn(first) && first.join() === second.join() && sharpestEdge(second);
    });
    const window = execSync('xdotool search --name "^ONDRIX"', { env }).toString().trim().split('\n')[0];
    execSync(`xdotool mousemove --window ${window} 1150 152 click 1`, { env });
    await h.until('a blurred sidebar', async () => {
      const rows = await sidebar();
      return rows && sharpestEdge(rows) < before / 4;
    });
  } finally {
    await h.closeWindow(x.display);
    await program.exited;
  }
});
