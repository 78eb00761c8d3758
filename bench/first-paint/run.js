'use strict';
// Start-up against its floor: the real program and a bare GTK window with one
// web view, started alternately under one private X server, with warm data
// folders and with empty ones (both subjects get their own data, cache and
// config folders, so "empty" means empty for both).
//
// First paint is the first 10 ms frame that shows the dark sidebar, from the
// moment the process is spawned. For the program, runs under WebKitWebDriver
// cross-check that frame against the page's own mark after its first shell.
// Five seconds after the spawn, the memory of all of a subject's processes
// (PSS) and the resident size of its window's own process (the host, for the
// program: aim at most 1.2x the bare window's).
//
// A third subject, the page window, loads the program's own page files in a
// bare window whose bridge is a stand-in answering each command as the real
// host answered it for the same folders (the same snapshot): the program over
// it is what the host and the shell add (aim: at most 5 %).
//
// Last, a company of 20,000 documents (and twice as many payments) built by
// the editor's record builder: its first paint against the empty company's
// plus twice its floor, the file's bytes read and one JSON.parse of the same
// text in the bare window's page; the web process's memory above an empty
// company's against what that bare page holds above its empty page; and
// where the page's time goes from the load's answer to the frame, its start's
// steps run again one by one in the loaded page (warm, so a little quicker
// than at the start).
//
// usage: node bench/first-paint/run.js [rounds, default 7] [documents, default 20000; 0 for none]
// (builds build/ondrix, build/bare_window, build/page_window and build/frame_watch first)

const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const harness = require('../../tests/e2e/support/harness');
const { start: startEditor, shellWaitMs, SEED } = require('../support/editor-company');

const root = path.resolve(__dirname, '..', '..');
const build = process.env.ONDRIX_BUILD_DIR || path.join(root, 'build');
const rounds = Number(process.argv[2] || 7);
const largeCompany = Number(process.argv[3] ?? 20000);
const MEMORY_AT_MS = 5000;

const subjects = {
  program: path.join(build, 'ondrix'),
  bare: path.join(build, 'bare_window'),
  page: path.join(build, 'page_window'),
};

// The commands the page sends while it starts, with their arguments.
const BOOT_COMMANDS = [['load_snapshot', {}], ['device_info', {}], ['cost_access', { operation: 'status', pin: '' }],
  ['connect_status', {}], ['support_load', {}], ['check_update', {}]];

// What the real host answers the page's start-up commands in these folders, for the page window.
async function recordAnswers(display, home) {
  const session = await harness.launch({ display, dataHome: home, binary: harness.program, env: folders(home) });
  try {
    const answers = {};
    for (const [name, args] of BOOT_COMMANDS) answers[name] = await session.invoke(name, args);
    const file = path.join(home, 'answers.json');
    fs.writeFileSync(file, JSON.stringify(answers));
    return file;
  } finally {
    await session.stop();
  }
}

const delay = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const wallClock = () => performance.timeOrigin + performance.now();

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

function folders(home) {
  return {
    XDG_DATA_HOME: home,
    XDG_CACHE_HOME: path.join(home, 'cache'),
    XDG_CONFIG_HOME: path.join(home, 'config'),
  };
}

// The resident size of a subject's web process, in kB.
function webRssKbOf(home) {
  const web = harness.processesOf(home).find((pid) => {
    try {
      return fs.readFileSync('/proc/' + pid + '/cmdline', 'latin1').includes('WebKitWebProcess');
    } catch {
      return false;
    }
  });
  return web ? Number(/^VmRSS:\s+(\d+)/m.exec(fs.readFileSync('/proc/' + web + '/status', 'utf8'))[1]) : NaN;
}

function pssKbOf(home) {
  let total = 0;
  for (const pid of harness.processesOf(home)) {
    try {
      const rollup = fs.readFileSync('/proc/' + pid + '/smaps_rollup', 'utf8');
      total += Number(/^Pss:\s+(\d+)/m.exec(rollup)[1]);
    } catch {}
  }
  return total;
}

// Resolves with the frame watcher's answer once it has seen the sidebar, within waitMs.
function watchFrames(display, home, waitMs) {
  const watcher = spawn(path.join(build, 'frame_watch'), ['XDG_DATA_HOME=' + home, String(waitMs)], {
    env: { ...process.env, DISPLAY: display },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  let out = '';
  const ready = new Promise((resolve) => {
    watcher.stdout.on('data', (chunk) => {
      out += chunk;
      if (out.includes('ready\n')) resolve();
    });
  });
  const painted = new Promise((resolve, reject) => {
    watcher.on('exit', (code) => {
      const line = out.split('\n').find((text) => text.startsWith('{'));
      if (code === 0 && line) resolve(JSON.parse(line));
      else reject(new Error('the frame watcher saw no first paint'));
    });
  });
  return { ready, painted };
}

async function stopAll(home) {
  for (const pid of harness.processesOf(home)) {
    try { process.kill(Number(pid), 'SIGTERM'); } catch {}
  }
  await harness.ended(home);
}

async function timedStart(display, subject, home, args = [], waitMs = 30000) {
  const frames = watchFrames(display, home, waitMs);
  await frames.ready;
  const env = { ...process.env, ...folders(home), DISPLAY: display };
  delete env.WAYLAND_DISPLAY;
  const spawnedAt = wallClock();
  const child = spawn(subjects[subject], args, { env, stdio: 'ignore' });
  const frame = await frames.painted;
  // A large company paints after the five seconds: its memory a second after.
  await delay(Math.max(0, Math.max(spawnedAt + MEMORY_AT_MS, frame.paintedAt + 1000) - wallClock()));
  const pssKb = pssKbOf(home);
  const uiRssKb = Number(/^VmRSS:\s+(\d+)/m.exec(fs.readFileSync('/proc/' + child.pid + '/status', 'utf8'))[1]);
  const webRssKb = webRssKbOf(home);
  child.kill('SIGTERM');
  await stopAll(home);
  return { firstPaintMs: frame.paintedAt - spawnedAt, cpuMs: frame.cpuMs, pssMb: pssKb / 1024, uiRssMb: uiRssKb / 1024,
    webRssMb: webRssKb / 1024 };
}

// The bare window's page reading the company's file and parsing it once: its
// times, and its web process's resident size a second after.
async function bareParse(display, home, file) {
  const env = { ...process.env, ...folders(home), DISPLAY: display };
  delete env.WAYLAND_DISPLAY;
  const child = spawn(subjects.bare, [file], { env, stdio: ['ignore', 'pipe', 'ignore'] });
  let out = '';
  const times = await new Promise((resolve, reject) => {
    child.stdout.on('data', (chunk) => {
      out += chunk;
      const line = out.split('\n').find((text) => text.startsWith('{'));
      if (line) resolve(JSON.parse(line));
    });
    child.on('exit', () => reject(new Error('the bare window ended before its parse')));
  });
  await delay(1000);
  const webRssMb = webRssKbOf(home) / 1024;
  child.kill('SIGTERM');
  await stopAll(home);
  return { ...times, webRssMb };
}

// The program under the driver: its page's mark against the frame watcher's
// frame, both as times since the host process began.
async function markedStart(display, home) {
  const frames = watchFrames(display, home, 30000);
  await frames.ready;
  const session = await harness.launch({ display, dataHome: home, binary: harness.program, env: folders(home) });
  try {
    const frame = await frames.painted;
    const markAt = await session.driver.executeScript(
      `const mark = performance.getEntriesByName('ondrix-first-paint')[0];
       return mark ? performance.timeOrigin + mark.startTime : null;`);
    const hostPid = harness.processesOf(home).find((pid) =>
      fs.readFileSync('/proc/' + pid + '/cmdline', 'latin1').startsWith(subjects.program + '\0'));
    return { markAt, paintedAt: frame.paintedAt, hostStartedAt: processStartedAt(hostPid) };
  } finally {
    await session.stop();
  }
}

function processStartedAt(pid) {
  const stat = fs.readFileSync('/proc/' + pid + '/stat', 'utf8');
  const startTicks = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[19]);
  const bootTime = Number(/^btime (\d+)/m.exec(fs.readFileSync('/proc/stat', 'utf8'))[1]);
  const ticksPerSecond = Number(execFileSync('getconf', ['CLK_TCK']).toString());
  return bootTime * 1000 + (startTicks * 1000) / ticksPerSecond;
}

function summarise(label, { program, bare, page }) {
  const figure = (runs, key) => median(runs.map((run) => run[key]));
  const row = (name, key, unit, bareAim = '') => {
    const [a, b, c] = [figure(program, key), figure(bare, key), figure(page, key)];
    console.log(`  ${name.padEnd(16)} program ${a.toFixed(0).padStart(6)} ${unit}   page window ${c.toFixed(0).padStart(6)} ${unit}`
      + ` (program ${(a / c).toFixed(3)}x, aim 1.05x)   trivial page ${b.toFixed(0).padStart(6)} ${unit} (program ${(a / b).toFixed(2)}x${bareAim})`);
  };
  console.log(`${label} (medians of ${program.length} interleaved runs)`);
  row('first paint', 'firstPaintMs', 'ms');
  row('CPU to paint', 'cpuMs', 'ms');
  row('PSS after 5 s', 'pssMb', 'MB');
  // The window's own process: for the program, the host with its allocator.
  row('UI process RSS', 'uiRssMb', 'MB', ', aim 1.2x');
  row('web process RSS', 'webRssMb', 'MB');
  return { paint: figure(program, 'firstPaintMs'), programWebMb: figure(program, 'webRssMb'), bareWebMb: figure(bare, 'webRssMb') };
}

// A company of `documents` saved by the program itself, in a folder of its own.
async function largeHome(display, home, documents) {
  const app = await startEditor(display, home);
  try {
    await app.inPage(SEED, documents, documents * 2);
  } finally {
    await app.stop();
  }
}

// The start's steps from the load's answer to the frame, as installStored and
// boot take them, each timed; the derived state's refresh apart from the rest
// of the install.
const STEPS_AFTER_THE_ANSWER = `const done = arguments[arguments.length - 1];
  (async () => {
    const steps = [];
    let mark = performance.now();
    const lap = (name) => { const now = performance.now(); steps.push([name, now - mark]); mark = now; };
    const answer = await OndrixStorage.load();
    lap('load answered (host, crossing, the bridge parse)');
    const text = JSON.stringify(answer);
    mark = performance.now();
    JSON.parse(text);
    lap('of which one JSON.parse of its text (about)');
    storedVersion = null;
    changeLog = OndrixChangeLog.create();
    const prepared = OndrixSnapshot.prepare(answer, state.device, new Date().toISOString());
    lap('prepare (outside copy, migrations)');
    const collections = OndrixSnapshot.installable(prepared.snapshot);
    lap('installable collections');
    const refresh = globalThis.refreshDerivedState;
    let refreshMs = 0;
    globalThis.refreshDerivedState = (...args) => {
      const began = performance.now();
      try { return refresh(...args); } finally { refreshMs = performance.now() - began; }
    };
    try { installPrepared(prepared.snapshot, collections); } finally { globalThis.refreshDerivedState = refresh; }
    lap('install');
    steps.push(['of which refreshDerivedState', refreshMs]);
    rememberStored(answer);
    holdInstalledRecords(prepared.copies);
    lap('stored version kept');
    callOptional('initNavigation');
    renderShell();
    lap('renderShell');
    await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
    lap('to the next frame');
    return steps;
  })().then(done, (error) => done({ error: String(error && error.stack || error) }));`;

// The load_snapshot call in the loaded page until its answer is an object,
// then the start's steps after the answer.
async function loadMs(display, home, runs) {
  const session = await harness.launch({ display, dataHome: home, binary: harness.program, env: folders(home) });
  try {
    await harness.until('the shell', () => session.driver.executeScript('return Boolean(document.querySelector("#app .sidebar"))'),
      shellWaitMs(largeCompany));
    await session.driver.manage().setTimeouts({ script: 600000 });
    const times = [];
    for (let run = 0; run < runs; run += 1) {
      times.push(await session.driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
        const started = performance.now();
        window.__ONDRIX__.invoke('load_snapshot', {}).then((answer) => {
          done(answer && typeof answer === 'object' ? performance.now() - started : -1);
        }, () => done(-1));`));
    }
    if (times.includes(-1)) throw new Error('the company did not load');
    const steps = await session.driver.executeAsyncScript(STEPS_AFTER_THE_ANSWER);
    if (!Array.isArray(steps)) throw new Error(steps.error);
    return { load: median(times), steps };
  } finally {
    await session.stop();
  }
}

// The large company's first paint against the empty company's and its floor;
// its web process against the bare page's, each above its empty page.
async function measureLarge(display, large, empty, bareHome) {
  await largeHome(display, large, largeCompany);
  const file = path.join(harness.dataFolder(large), 'company.snapshot.json');
  const largeRuns = [];
  const bareRuns = [];
  const reads = [];
  for (let round = 0; round < Math.max(3, Math.ceil(rounds / 2)); round += 1) {
    largeRuns.push(await timedStart(display, 'program', large, [], shellWaitMs(largeCompany)));
    bareRuns.push(await bareParse(display, bareHome, file));
    const started = performance.now();
    fs.readFileSync(file);
    reads.push(performance.now() - started);
  }
  const figure = (runs, key) => median(runs.map((run) => run[key]));
  const largePaint = figure(largeRuns, 'firstPaintMs');
  const floor = median(reads) + figure(bareRuns, 'parseMs');
  const bound = empty.paint + 2 * floor;
  console.log(`Company of ${largeCompany} documents (${(fs.statSync(file).size / 1e6).toFixed(1)} MB, medians of ${largeRuns.length}):`
    + ` first paint ${largePaint.toFixed(0)} ms (CPU ${figure(largeRuns, 'cpuMs').toFixed(0)} ms);`
    + ` empty company ${empty.paint.toFixed(0)} ms + 2 x floor ${floor.toFixed(0)} ms`
    + ` (file read ${median(reads).toFixed(0)} ms, one JSON.parse in the bare page ${figure(bareRuns, 'parseMs').toFixed(0)} ms;`
    + ` the bare page's fetch of the file ${figure(bareRuns, 'readMs').toFixed(0)} ms)`
    + ` = ${bound.toFixed(0)} ms: first paint ${(largePaint / bound).toFixed(2)}x that bound (aim 1x)`);
  const programAbove = figure(largeRuns, 'webRssMb') - empty.programWebMb;
  const bareAbove = figure(bareRuns, 'webRssMb') - empty.bareWebMb;
  console.log(`  web process RSS: program ${figure(largeRuns, 'webRssMb').toFixed(0)} MB, ${programAbove.toFixed(0)} MB above an empty company;`
    + ` bare page with the company parsed ${figure(bareRuns, 'webRssMb').toFixed(0)} MB, ${bareAbove.toFixed(0)} MB above its empty page:`
    + ` ${(programAbove / bareAbove).toFixed(2)}x (aim 1.5x)`);
  const { load, steps } = await loadMs(display, large, 3);
  console.log(`  load_snapshot answered in the loaded page in ${load.toFixed(0)} ms; the start's steps after the answer, run again in that page:`);
  for (const [name, ms] of steps) console.log(`    ${name.padEnd(50)} ${ms.toFixed(0)} ms`);
}

async function main() {
  execFileSync('cmake', ['--build', build, '--target', 'ondrix', 'bare_window', 'page_window', 'frame_watch'], { stdio: 'inherit' });
  const { display, stop } = await harness.startDisplay();
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'ondrix-first-paint-'));
  let counter = 0;
  const freshHome = () => {
    const home = path.join(scratch, String(counter++));
    fs.mkdirSync(home);
    return home;
  };
  try {
    const warmHomes = { program: freshHome(), bare: freshHome(), page: freshHome() };
    for (const subject of ['program', 'bare']) await timedStart(display, subject, warmHomes[subject]);
    // The page window answers as the program did in its own warm folder, and as in empty ones.
    const answers = { warm: await recordAnswers(display, warmHomes.program), empty: await recordAnswers(display, freshHome()) };
    const argsOf = (subject, kind) => (subject === 'page' ? [root, answers[kind]] : []);
    await timedStart(display, 'page', warmHomes.page, argsOf('page', 'warm'));
    const runs = { warm: { program: [], bare: [], page: [] }, empty: { program: [], bare: [], page: [] } };
    for (let round = 0; round < rounds; round += 1) {
      const order = [['program', 'page', 'bare'], ['page', 'bare', 'program'], ['bare', 'program', 'page']][round % 3];
      for (const subject of order) {
        runs.warm[subject].push(await timedStart(display, subject, warmHomes[subject], argsOf(subject, 'warm')));
        runs.empty[subject].push(await timedStart(display, subject, freshHome(), argsOf(subject, 'empty')));
      }
    }
    summarise('Warm data folders', runs.warm);
    const empty = summarise('Empty data folders', runs.empty);

    if (largeCompany > 0) await measureLarge(display, freshHome(), empty, freshHome());

    const marks = [];
    for (let round = 0; round < 3; round += 1) marks.push(await markedStart(display, freshHome()));
    console.log('Cross-check under WebKitWebDriver (empty folders, from the host process start):');
    for (const { markAt, paintedAt, hostStartedAt } of marks) {
      console.log(`  page mark ${(markAt - hostStartedAt).toFixed(0)} ms, frame shown ${(paintedAt - hostStartedAt).toFixed(0)} ms`);
    }
  } finally {
    await stop();
    fs.rmSync(scratch, { recursive: true, force: true });
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
