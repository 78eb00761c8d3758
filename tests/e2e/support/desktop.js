'use strict';
// The desktop around the program, private to one test: a session bus of its
// own, a CUPS scheduler with one queue that prints into a file, a default
// application for PDF files that notes what it was given, and xdotool to
// answer the program's dialogs as a user would.

const { spawn, execFile } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');

function run(program, args, env = {}) {
  return new Promise((resolve, reject) => {
    execFile(program, args, { env: { ...process.env, ...env } }, (error, stdout, stderr) => {
      if (error) reject(new Error(`${program} ${args.join(' ')}: ${stderr || error.message}`));
      else resolve(stdout);
    });
  });
}

// dbus-run-session keeps its bus while its command runs; the command tells
// the bus's address and its own process id, and ending it ends the bus.
async function startSessionBus() {
  const session = spawn('dbus-run-session', ['--', 'sh', '-c', 'echo "$$ $DBUS_SESSION_BUS_ADDRESS"; exec sleep 86400'], {
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  const line = await new Promise((resolve, reject) => {
    let out = '';
    session.stdout.on('data', (chunk) => {
      out += chunk;
      if (out.includes('\n')) resolve(out.trim());
    });
    session.on('exit', (code) => reject(new Error('dbus-run-session exited with ' + code)));
  });
  const [pid, address] = [line.slice(0, line.indexOf(' ')), line.slice(line.indexOf(' ') + 1)];
  return {
    address,
    stop: () => new Promise((resolve) => {
      session.once('exit', resolve);
      process.kill(Number(pid));
    }),
  };
}

function portAnswers(port) {
  return new Promise((resolve) => {
    const socket = net.connect(port, '127.0.0.1');
    socket.once('connect', () => { socket.destroy(); resolve(true); });
    socket.once('error', () => resolve(false));
  });
}

// The queue copies each job, as it came, into out/job: the scheduler's file
// device, with a filter that changes nothing. Every file the scheduler keeps,
// its printcap too, stays in its own folder, never in the working folder.
function cupsFiles(folder, port) {
  const filter = path.join(folder, 'filter', 'copy');
  const files = {
    'cupsd.conf': `Listen 127.0.0.1:${port}\nLogLevel warn\nWebInterface No\nBrowsing No\nDefaultAuthType None\n` +
      '<Policy default>\n  <Limit All>\n    Order allow,deny\n    Allow all\n  </Limit>\n</Policy>\nDefaultPolicy default\n',
    'cups-files.conf': ['FileDevice Yes', `ServerRoot ${folder}`, `RequestRoot ${folder}/spool`, `TempDir ${folder}/tmp`,
      `StateDir ${folder}/state`, `CacheDir ${folder}/cache`, `AccessLog ${folder}/log/access_log`,
      `ErrorLog ${folder}/log/error_log`, `PageLog ${folder}/log/page_log`, `Printcap ${folder}/printcap`, ''].join('\n'),
    'printers.conf': `<DefaultPrinter ondrix-test>\nInfo Ondrix test queue\nDeviceURI file://${folder}/out/job\n` +
      'State Idle\nAccepting Yes\nShared No\n</DefaultPrinter>\n',
    'ppd/ondrix-test.ppd': ['*PPD-Adobe: "4.3"', '*FormatVersion: "4.3"', '*FileVersion: "1.0"', '*LanguageVersion: English',
      '*LanguageEncoding: ISOLatin1', '*PCFileName: "ONDRIX.PPD"', '*Manufacturer: "Ondrix"', '*Product: "(Ondrix test)"',
      '*ModelName: "Ondrix test"', '*ShortNickName: "Ondrix test"', '*NickName: "Ondrix test"', '*PSVersion: "(3010.000) 0"',
      '*LanguageLevel: "3"', '*ColorDevice: False', '*DefaultColorSpace: Gray', '*FileSystem: False', '*Throughput: "1"',
      ...['application/pdf', 'image/jpeg', 'image/png'].map((type) => `*cupsFilter2: "${type} application/vnd.cups-raw 0 ${filter}"`),
      '*OpenUI *PageSize: PickOne', '*DefaultPageSize: A4', '*PageSize A4: ""', '*CloseUI: *PageSize',
      '*DefaultImageableArea: A4', '*ImageableArea A4: "0 0 595 842"', '*DefaultPaperDimension: A4',
      '*PaperDimension A4: "595 842"', ''].join('\n'),
    'filter/copy': '#!/bin/sh\nif [ -n "$6" ]; then exec cat "$6"; else exec cat; fi\n',
  };
  return files;
}

async function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// A scheduler of its own: its configuration folder and port; CUPS_SERVER
// in the program's environment sends lp there.
async function startPrintServer() {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'ondrix-cups-'));
  // The filters run as the scheduler's own user, which must reach them.
  fs.chmodSync(folder, 0o755);
  for (const sub of ['spool', 'tmp', 'state', 'cache', 'log', 'out', 'ppd', 'filter']) fs.mkdirSync(path.join(folder, sub));
  fs.chmodSync(path.join(folder, 'out'), 0o777);
  const port = await freePort();
  for (const [name, text] of Object.entries(cupsFiles(folder, port))) fs.writeFileSync(path.join(folder, name), text);
  fs.chmodSync(path.join(folder, 'filter', 'copy'), 0o755);
  const cupsd = spawn('cupsd', ['-f', '-c', path.join(folder, 'cupsd.conf'), '-s', path.join(folder, 'cups-files.conf')], { stdio: 'ignore' });
  const end = Date.now() + 15000;
  while (!(await portAnswers(port))) {
    if (Date.now() > end) throw new Error('the print server did not start');
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  return {
    server: `127.0.0.1:${port}`,
    output: path.join(folder, 'out', 'job'),
    stop: async () => {
      await new Promise((resolve) => {
        cupsd.once('exit', resolve);
        cupsd.kill();
      });
      fs.rmSync(folder, { recursive: true, force: true });
    },
  };
}

// The default application for PDF files under private XDG folders: it
// notes the path it was started with and a copy of what the file held.
function installPdfViewer(dataHome, configHome) {
  const record = path.join(configHome, 'viewer-record');
  const viewer = path.join(configHome, 'viewer');
  fs.mkdirSync(path.join(dataHome, 'applications'), { recursive: true });
  fs.writeFileSync(viewer, `#!/bin/sh\ncp "$1" "${record}.pdf"\nprintf '%s\\n' "$1" >> "${record}"\n`, { mode: 0o755 });
  fs.writeFileSync(path.join(dataHome, 'applications', 'ondrix-test-viewer.desktop'),
    `[Desktop Entry]\nType=Application\nName=Visionneuse de test\nExec=${viewer} %f\nMimeType=application/pdf;\nNoDisplay=true\n`);
  fs.writeFileSync(path.join(configHome, 'mimeapps.list'), '[Default Applications]\napplication/pdf=ondrix-test-viewer.desktop\n');
  return { record, copy: record + '.pdf' };
}

// Answers a dialog of the program's: there is no window manager, so the
// dialog is focused directly before the keys are sent. A step types a text,
// presses a key or waits for what the dialog fills in after it opens.
async function answerDialog(display, title, keys) {
  const env = { DISPLAY: display };
  const found = await run('timeout', ['20', 'xdotool', 'search', '--sync', '--name', `^${title}$`], env);
  const id = found.trim().split('\n')[0];
  await run('xdotool', ['windowfocus', '--sync', id], env);
  for (const step of keys) {
    if (step.type) await run('xdotool', ['type', '--delay', '15', step.type], env);
    else if (step.key) await run('xdotool', ['key', '--clearmodifiers', step.key], env);
    else await new Promise((resolve) => setTimeout(resolve, step.wait));
    await new Promise((resolve) => setTimeout(resolve, 150));
  }
  return id;
}

async function windowGone(display, id) {
  try {
    await run('xdotool', ['getwindowname', id], { DISPLAY: display });
    return false;
  } catch {
    return true;
  }
}

module.exports = { answerDialog, installPdfViewer, run, startPrintServer, startSessionBus, windowGone };
