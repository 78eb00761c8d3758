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

function programEnv(display, dataHome) {
  const env = { ...process.env, XDG_DATA_HOME: dataHome };
  delete env.WAYLAND_DISPLAY;
  if (display) env.DISPLAY = display;
  else delete env.DISPLAY;
  return env;
}

// Starts the program itself, without automation; resolves with its exit
// code and what it wrote to the error stream.
function spawnProgram({ display, dataHome, args = [] }) {
  const child = spawn(program, args, { env: programEnv(display, dataHome), stdio: ['ignore', 'ignore', 'pipe'] });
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

// Starts the program under WebKitWebDriver and answers a session on its page.
async function launch({ display, dataHome, args = ['--automation'] }) {
  const port = await freePort();
  const driverProcess = spawn('WebKitWebDriver', ['--port=' + port, '--host=127.0.0.1'], {
    env: programEnv(display, dataHome),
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
  const driver = await new Builder()
    .usingServer(server)
    .withCapabilities({
      browserName: productName,
      'webkitgtk:browserOptions': { binary: program, args },
    })
    .build()
    .catch((error) => {
      driverProcess.kill();
      throw error;
    });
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
    async stop() {
      try {
        await driver.quit();
      } finally {
        driverProcess.kill();
      }
    },
  };
}

module.exports = {
  closeWindow,
  dataFolder,
  launch,
  makeDataHome,
  spawnProgram,
  startDisplay,
  title,
  until,
  windowInfo,
};
