"use strict";
// Serves dist/ and the npm-provided page libraries the way the host serves the
// embedded front end, with the page's content security policy on the HTML page.
const fs = require("node:fs");
const http = require("node:http");
const path = require("node:path");

const ROOT = path.join(__dirname, "..", "..", "..");
const DIST = path.join(ROOT, "dist");
const LIBRARIES = JSON.parse(fs.readFileSync(path.join(ROOT, "tools", "page-libraries.json"), "utf8"));
// The build derives the policy's secure-WebSocket allowance from the service origin; so does this server.
const SERVICE_HOST = fs.readFileSync(path.join(ROOT, "resources", "service-origin.txt"), "utf8").trim().replace("https://", "");
const POLICY = fs.readFileSync(path.join(ROOT, "resources", "content-security-policy.txt"), "utf8").trim()
  .replace("@ONDRIX_STREAM_ORIGIN@", `wss://${SERVICE_HOST}`)
  .replace("@ONDRIX_STREAM_SUBDOMAINS@", `wss://*.${SERVICE_HOST}`);

const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".svg": "image/svg+xml",
  ".png": "image/png",
  ".json": "application/json",
  ".webmanifest": "application/manifest+json",
  ".md": "text/plain; charset=utf-8",
  ".LICENSE": "text/plain; charset=utf-8",
};

function fileFor(urlPath) {
  if (urlPath === "/") return path.join(DIST, "index.html");
  if (Object.prototype.hasOwnProperty.call(LIBRARIES, urlPath)) return path.join(ROOT, LIBRARIES[urlPath]);
  const file = path.normalize(path.join(DIST, urlPath));
  return file.startsWith(DIST + path.sep) ? file : null;
}

function handle(request, response) {
  let urlPath;
  try {
    urlPath = decodeURIComponent(new URL(request.url, "http://127.0.0.1").pathname);
  } catch {
    response.writeHead(400).end();
    return;
  }
  const file = fileFor(urlPath);
  fs.readFile(file || "", (error, body) => {
    if (error) {
      response.writeHead(404, { "Content-Type": "text/plain" }).end("Not found");
      return;
    }
    const extension = path.extname(file);
    const headers = { "Content-Type": TYPES[extension] || "application/octet-stream", "Cache-Control": "no-store" };
    if (extension === ".html") headers["Content-Security-Policy"] = POLICY;
    response.writeHead(200, headers).end(body);
  });
}

async function startServer() {
  const server = http.createServer(handle);
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}/`,
    // Open keep-alive connections are cut too, so the page really finds no server.
    close: () => new Promise((resolve) => {
      server.close(resolve);
      server.closeAllConnections();
    }),
  };
}

module.exports = { startServer };
