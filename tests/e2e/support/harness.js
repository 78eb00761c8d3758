'use strict';
// Drives the real program: a private X display, a temporary data folder and,
// through WebKitWebDriver, the page inside the program's own window.

const { spawn, execFile } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const { Builder } = require('selenium-webdriver');

const root = path.resolve(__dirname, '..', '..', '..');
const build = process.env.ONDRIX_BUILD_DIR || path.join(root, 'build');
const program = path.join(build, 'ondrix');
// The shipped program but for its page's test build and, when a test starts
// the fake online service, the service it reaches: what the tests launch.
const testProgram = path.join(build, 'ondrix-e2e');
const windowProbe = path.join(build, 'window_probe');
const title = 'ONDRIX \u2014 0.12.4';
const productName = 'Ondrix Dozezov';

function delay(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

async function until(what, probe, timeoutMs = 20000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > end) throw new Error('timed out waiting for ' + what);
    await delay(100);
  }
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.unref();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// A private X server, so that the tests never touch the user's display.
async function startDisplay() {
  const xvfb = spawn('Xvfb', ['-displayfd', '1', '-screen', '0', '1600x1000x24', '-nolisten', 'tcp'], {
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  const number = await new Promise((resolve, reject) => {
    let out = '';
    xvfb.stdout.on('data', (chunk) => {
      out += chunk;
      if (out.includes('\n')) resolve(out.trim());
    });
    xvfb.on('exit', (code) => reject(new Error('Xvfb exited with ' + code)));
  });
  return {
    display: ':' + number,
    stop: () => new Promise((resolve) => {
      xvfb.once('exit', resolve);
      xvfb.kill();
    }),
  };
}

function makeDataHome() {
  return fs.mkdtempSync(path.join(os.tmpdir(), 'ondrix-e2e-'));
}

function dataFolder(dataHome) {
  return path.join(dataHome, 'tn.ondrix.dazovuz');
}

// extra: variables a test adds for the program alone (its own session bus,
// print server or desktop folders).
function programEnv(display, dataHome, extra = {}) {
  const env = { ...process.env, XDG_DATA_HOME: dataHome, ...extra };
  delete env.WAYLAND_DISPLAY;
  if (display) env.DISPLAY = display;
  else delete env.DISPLAY;
  return env;
}

// Starts the program itself, without automation; resolves with its exit
// code and what it wrote to the error stream.
function spawnProgram({ display, dataHome, args = [], env = {} }) {
  const child = spawn(program, args, { env: programEnv(display, dataHome, env), stdio: ['ignore', 'ignore', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (chunk) => { stderr += chunk; });
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal, stderr })));
  return { child, exited };
}

function probe(display, command) {
  return new Promise((resolve) => {
    execFile(windowProbe, [command, title], { env: { ...process.env, DISPLAY: display } }, (error, stdout) => {
      resolve(error || !stdout.trim() ? null : JSON.parse(stdout));
    });
  });
}

const windowInfo = (display) => probe(display, 'info');
const closeWindow = (display) => probe(display, 'close');

// What the window (or another of the program's, by its title) shows: for
// each row, six hex digits per pixel; null while it is not shown.
function windowPixels(display, windowTitle = title) {
  return new Promise((resolve) => {
    execFile(windowProbe, ['pixels', windowTitle], { env: { ...process.env, DISPLAY: display }, maxBuffer: 64 << 20 },
      (error, stdout) => resolve(error ? null : stdout.trim().split('\n')));
  });
}

// The program and the web view's helper processes all carry the test's
// data folder in their environment; a restart waits until none is left.
function processesOf(dataHome) {
  const mark = 'XDG_DATA_HOME=' + dataHome + '\0';
  return fs.readdirSync('/proc').filter((pid) => /^\d+$/.test(pid) && Number(pid) !== process.pid).filter((pid) => {
    try {
      return fs.readFileSync('/proc/' + pid + '/environ', 'latin1').includes(mark);
    } catch {
      return false;
    }
  });
}

async function ended(dataHome) {
  try {
    await until('the program to end', () => processesOf(dataHome).length === 0, 15000);
  } catch (error) {
    for (const pid of processesOf(dataHome)) {
      try { process.kill(Number(pid), 'SIGKILL'); } catch {}
    }
    throw error;
  }
}

// Starts the program under WebKitWebDriver and answers a session on its page:
// the test program, unless binary names another (the shipped program, which
// the benchmarks time, or a wrapper that starts one).
async function launchOnce({ display, dataHome, args, env, binary = testProgram }) {
  const port = await freePort();
  const driverProcess = spawn('WebKitWebDriver', ['--port=' + port, '--host=127.0.0.1'], {
    env: programEnv(display, dataHome, env),
    stdio: 'ignore',
  });
  const server = 'http://127.0.0.1:' + port;
  await until('WebKitWebDriver', async () => {
    try {
      return (await fetch(server + '/status')).ok;
    } catch {
      return false;
    }
  });
  const session = new Builder()
    .usingServer(server)
    .withCapabilities({
      browserName: productName,
      'webkitgtk:browserOptions': { binary, args },
    })
    .build();
  let timer;
  const giveUp = new Promise((resolve, reject) => {
    timer = setTimeout(() => reject(new Error('no WebDriver session within 30 s')), 30000);
  });
  const driver = await Promise.race([session, giveUp])
    .catch(async (error) => {
      driverProcess.kill();
      await ended(dataHome).catch(() => {});
      throw error;
    })
    .finally(() => clearTimeout(timer));
  await until('the page', async () => (await driver.executeScript('return document.readyState')) === 'complete');
  return {
    driver,
    // Calls a host command through the real bridge; answers {value} or
    // {error, errorType} as the page's promise settled.
    async invoke(name, args) {
      return driver.executeAsyncScript(
        `const done = arguments[arguments.length - 1];
         window.__ONDRIX__.invoke(arguments[0], arguments[1]).then(
           (value) => done({ value }),
           (error) => done({ error, errorType: typeof error }));`,
        name,
        args,
      );
    },
    // Runs an async script in the page; answers its value, or throws with the
    // page's text of its error.
    async inPage(script, ...args) {
      const answer = await driver.executeAsyncScript(
        `const done = arguments[arguments.length - 1];
         (async () => { ${script} })().then((value) => done({ value }), (e) => done({ error: errorMessage(e) }));`, ...args);
      if (answer.error) throw new Error(answer.error);
      return answer.value;
    },
    // Ends the program; fails when the page's test build found records its
    // change log missed, after the program has ended all the same.
    async stop() {
      const faults = await driver.executeScript('return globalThis.ondrixChangeLogFaults || []').catch(() => []);
      try {
        await driver.quit();
      } finally {
        driverProcess.kill();
        await ended(dataHome);
      }
      if (faults.length) throw new Error('the change log missed records: ' + faults.join('; '));
    },
  };
}

// WebKitWebDriver now and then never answers a new session on a loaded
// machine; one more attempt, after everything of the first has ended, keeps
// that from failing a test that has nothing to do with it.
async function launch({ display, dataHome, args = ['--automation'], env = {}, binary }) {
  try {
    return await launchOnce({ display, dataHome, args, env, binary });
  } catch (error) {
    await ended(dataHome);
    if (!/no WebDriver session/.test(error.message)) throw error;
    return launchOnce({ display, dataHome, args, env, binary });
  }
}

// An installation without a backup is reminded of it shortly after start. For
// a few seconds the reminder lies over the bottom corner of a dialog or drawer,
// where their buttons are; a test that fills dialogs waits for it and puts it away.
async function dismissStartReminder(driver) {
  await until('the reminder', () => driver.executeScript('return Boolean(document.querySelector("#toast-root .toast"))'));
  await driver.executeScript('document.querySelector("#toast-root").replaceChildren();');
}

// Waits until the start is past its backup reminder: the reminder itself when
// one is due, or else the start's first paint, which the start marks just
// before it decides whether to remind, so that none can come after it.
async function pastStartReminder(driver) {
  await until('the first paint', () => driver.executeScript('return performance.getEntriesByName("ondrix-first-paint").length > 0'));
  if (!await driver.executeScript('return OndrixShell.backupReminderDue(state.toggles.autoBackup, state.lastBackupAt)')) return;
  await until('the reminder', () => driver.executeScript(`return [...document.querySelectorAll("#toast-root .toast-text")]
    .some((node) => /^(Rappel|تذكير)/.test(node.textContent))`));
}

module.exports = {
  closeWindow,
  ended,
  processesOf,
  program,
  testProgram,
  dataFolder,
  dismissStartReminder,
  launch,
  makeDataHome,
  pastStartReminder,
  spawnProgram,
  startDisplay,
  title,
  until,
  windowInfo,
  windowPixels,
};
