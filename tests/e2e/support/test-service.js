'use strict';
// The fake online service for the real program: a throwaway authority made
// by openssl, the node fake on 127.0.0.1 with a certificate it signed, and
// the variables that point the test program (build/ondrix-e2e) at it.

const { execFileSync, spawn } = require('node:child_process');
const fs = require('node:fs');
const https = require('node:https');
const os = require('node:os');
const path = require('node:path');

const { testProgram } = require('./harness');

const root = path.resolve(__dirname, '..', '..', '..');

function makeCertificates() {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'ondrix-e2e-ca-'));
  const openssl = (...args) => execFileSync('openssl', args, { cwd: folder, stdio: 'ignore' });
  const curve = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes'];
  openssl('req', '-x509', ...curve, '-keyout', 'ca.key', '-out', 'ca.pem', '-days', '2',
    '-subj', '/CN=Ondrix e2e authority', '-addext', 'basicConstraints=critical,CA:TRUE',
    '-addext', 'keyUsage=critical,keyCertSign,cRLSign');
  fs.writeFileSync(path.join(folder, 'server.ext'),
    'basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\nsubjectAltName=IP:127.0.0.1\n');
  openssl('req', ...curve, '-keyout', 'server.key', '-out', 'server.csr', '-subj', '/CN=127.0.0.1');
  openssl('x509', '-req', '-in', 'server.csr', '-CA', 'ca.pem', '-CAkey', 'ca.key', '-CAcreateserial',
    '-days', '2', '-out', 'server.pem', '-extfile', 'server.ext');
  return { folder, file: (name) => path.join(folder, name) };
}

async function startTestService() {
  const certificates = makeCertificates();
  const child = spawn('node', [path.join(root, 'tests', 'shared', 'fake-service', 'fake-service.js'),
    certificates.file('server.pem'), certificates.file('server.key')], { stdio: ['pipe', 'pipe', 'inherit'] });
  // Each line the fake writes goes to the first one waiting for a line like it.
  const waiting = [];
  let out = '';
  child.stdout.on('data', (chunk) => {
    out += chunk;
    for (let end = out.indexOf('\n'); end >= 0; end = out.indexOf('\n')) {
      const line = out.slice(0, end);
      out = out.slice(end + 1);
      const at = waiting.findIndex((entry) => entry.pattern.test(line));
      if (at >= 0) waiting.splice(at, 1)[0].resolve(line);
    }
  });
  const exited = new Promise((resolve, reject) => child.on('exit', (code) => reject(new Error('the fake service exited with ' + code))));
  exited.catch(() => {});
  const nextLine = (pattern) => Promise.race([new Promise((resolve) => waiting.push({ pattern, resolve })), exited]);
  const listening = async () => Number(/PORT (\d+)/.exec(await nextLine(/^PORT \d+$/))[1]);
  const port = await listening();
  const origin = `https://127.0.0.1:${port}`;
  const ca = fs.readFileSync(certificates.file('ca.pem'));

  // POSTs to a path of the fake, as the test's hand on it.
  function post(pathname, body = {}) {
    return new Promise((resolve, reject) => {
      const request = https.request(origin + pathname, { method: 'POST', ca, headers: { 'content-type': 'application/json' } },
        (response) => {
          let text = '';
          response.on('data', (chunk) => { text += chunk; });
          response.on('end', () => resolve(JSON.parse(text)));
        });
      request.on('error', reject);
      request.end(JSON.stringify(body));
    });
  }

  return {
    origin,
    streamOrigin: origin.replace('https://', 'wss://'),
    // The variables the test program reads, and only it.
    env: {
      ONDRIX_TEST_SERVICE_ORIGIN: origin,
      ONDRIX_TEST_SERVICE_AUTHORITY: certificates.file('ca.pem'),
      ONDRIX_TEST_SERVICE_CERTIFICATE: certificates.file('server.pem'),
    },
    control: (what, body) => post('/control/' + what, body),
    // The service out of reach: every connection refused until it is reachable again.
    async unreachable() {
      const done = nextLine(/^REFUSING$/);
      child.stdin.write('refuse\n');
      await done;
    },
    async reachable() {
      const done = listening();
      child.stdin.write('accept\n');
      if (await done !== port) throw new Error('the fake service came back on another port');
    },
    request: post,
    stop() {
      child.stdin.end();
      fs.rmSync(certificates.folder, { recursive: true, force: true });
    },
  };
}

module.exports = { startTestService, testProgram };
