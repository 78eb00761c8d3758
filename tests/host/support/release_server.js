'use strict';
// A local HTTPS release server for the update tests. It serves the files of its folder and reads
// "behaviour.json" there before every answer, so a test can make one path misbehave:
// {"<path>": {"status": 404} | {"redirect": "<url>"} | {"ignoreRange": true} | {"range": "<Content-Range>"}
//  | {"length": n} (a stated length) | {"cut": n} (end the body after n bytes) | {"extra": n} (n more bytes)}.
// It prints its port, then logs each request's path and Range header to "requests.log".
const fs = require('node:fs');
const https = require('node:https');
const path = require('node:path');

const [root, certificate, key] = process.argv.slice(2);

function behaviour(pathname) {
  try {
    return JSON.parse(fs.readFileSync(path.join(root, 'behaviour.json'), 'utf8'))[pathname] || {};
  } catch {
    return {};
  }
}

const server = https.createServer({ cert: fs.readFileSync(certificate), key: fs.readFileSync(key) }, (request, response) => {
  const pathname = decodeURIComponent(new URL(request.url, 'https://localhost').pathname);
  fs.appendFileSync(path.join(root, 'requests.log'), `${pathname} ${request.headers.range || ''}\n`);
  const rule = behaviour(pathname);
  if (rule.status) {
    response.writeHead(rule.status, { 'Content-Type': 'text/html' });
    response.end('<html>indisponible</html>');
    return;
  }
  if (rule.redirect) {
    response.writeHead(302, { Location: rule.redirect });
    response.end();
    return;
  }
  const file = path.join(root, pathname);
  if (!file.startsWith(root) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
    response.writeHead(404);
    response.end();
    return;
  }
  let body = fs.readFileSync(file);
  const total = body.length;
  const range = /^bytes=(\d+)-$/.exec(request.headers.range || '');
  let status = 200;
  const headers = {};
  if (range && !rule.ignoreRange) {
    const start = Number(range[1]);
    body = body.subarray(start);
    status = 206;
    headers['Content-Range'] = rule.range || `bytes ${start}-${total - 1}/${total}`;
  }
  if (rule.extra) body = Buffer.concat([body, Buffer.alloc(rule.extra, 0x21)]);
  // An answer with extra bytes states no length, so only the bytes themselves can show the excess.
  if (!rule.extra) headers['Content-Length'] = String(rule.length !== undefined ? rule.length : body.length);
  response.writeHead(status, headers);
  if (rule.cut !== undefined) {
    response.write(body.subarray(0, rule.cut));
    // End the connection with the body short of its stated length.
    setTimeout(() => response.socket.destroy(), 50);
    return;
  }
  response.end(rule.length !== undefined && rule.length < body.length ? body.subarray(0, rule.length) : body);
});

server.listen(0, '127.0.0.1', () => {
  process.stdout.write(server.address().port + '\n');
});
