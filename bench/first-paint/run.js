'use strict';
// Start-up against its floor: the real program and a bare GTK window with one
// web view, started alternately under one private X server, with warm data
// folders and with empty ones (both subjects get their own data, cache and
// config folders, so "empty" means empty for both).
//
// First paint is the first 10 ms frame that shows the dark sidebar, from the
// moment the process is spawned. For the program, runs under WebKitWebDriver
// cross-check that frame against the page's own mark after its first shell.
//
// usage: node bench/first-paint/run.js [rounds, default 7]
// (builds build/ondrix, build/bare_window and build/frame_watch first)

const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const harness = require('../../tests/e2e/support/harness');

const root = path.resolve(__dirname, '..', '..');
const build = process.env.ONDRIX_BUILD_DIR || path.join(root, 'build');
const rounds = Number(process.argv[2] || 7);
const MEMORY_AT_MS = 5000;

const subjects = {
  program: path.join(build, 'ondrix'),
  bare: path.join(build, 'bare_window'),
};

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

// Resolves with the frame watcher's answer once it has seen the sidebar.
function watchFrames(display, home) {
  const watcher = spawn(path.join(build, 'frame_watch'), ['XDG_DATA_HOME=' + home, '30000'], {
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

async function timedStart(display, subject, home) {
  const frames = watchFrames(display, home);
  await frames.ready;
  const env = { ...process.env, ...folders(home), DISPLAY: display };
  delete env.WAYLAND_DISPLAY;
  const spawnedAt = wallClock();
  const child = spawn(subjects[subject], [], { env, stdio: 'ignore' });
  const frame = await frames.painted;
  await delay(Math.max(0, spawnedAt + MEMORY_AT_MS - wallClock()));
  const pssKb = pssKbOf(home);
  child.kill('SIGTERM');
  await stopAll(home);
  return { firstPaintMs: frame.paintedAt - spawnedAt, cpuMs: frame.cpuMs, pssMb: pssKb / 1024 };
}

// The program under the driver: its page's mark against the frame watcher's
// frame, both as times since the host process began.
async function markedStart(display, home) {
  const frames = watchFrames(display, home);
  await frames.ready;
  const session = await harness.launch({ display, dataHome: home, env: folders(home) });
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

function summarise(label, program, bare) {
  const figure = (runs, key) => median(runs.map((run) => run[key]));
  const row = (name, key, unit) => {
    const a = figure(program, key);
    const b = figure(bare, key);
    console.log(`  ${name.padEnd(16)} program ${a.toFixed(0).padStart(6)} ${unit}   bare ${b.toFixed(0).padStart(6)} ${unit}   ratio ${(a / b).toFixed(2)}x`);
  };
  console.log(`${label} (medians of ${program.length} interleaved runs)`);
  row('first paint', 'firstPaintMs', 'ms');
  row('CPU to paint', 'cpuMs', 'ms');
  row('PSS after 5 s', 'pssMb', 'MB');
}

async function main() {
  execFileSync('cmake', ['--build', build, '--target', 'ondrix', 'bare_window', 'frame_watch'], { stdio: 'inherit' });
  const { display, stop } = await harness.startDisplay();
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'ondrix-first-paint-'));
  let counter = 0;
  const freshHome = () => {
    const home = path.join(scratch, String(counter++));
    fs.mkdirSync(home);
    return home;
  };
  try {
    const warmHomes = { program: freshHome(), bare: freshHome() };
    for (const subject of Object.keys(subjects)) await timedStart(display, subject, warmHomes[subject]);
    const runs = { warm: { program: [], bare: [] }, empty: { program: [], bare: [] } };
    for (let round = 0; round < rounds; round += 1) {
      const order = round % 2 ? ['bare', 'program'] : ['program', 'bare'];
      for (const subject of order) {
        runs.warm[subject].push(await timedStart(display, subject, warmHomes[subject]));
        runs.empty[subject].push(await timedStart(display, subject, freshHome()));
      }
    }
    summarise('Warm data folders', runs.warm.program, runs.warm.bare);
    summarise('Empty data folders', runs.empty.program, runs.empty.bare);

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
