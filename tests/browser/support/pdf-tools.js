"use strict";
// Reads a PDF file with poppler-utils, as a user's PDF reader would see it.
const { execFileSync } = require("node:child_process");
const fs = require("node:fs");
const path = require("node:path");

const OUTPUT = path.join(__dirname, "..", "..", "..", "test-output");

function writePdf(name, base64) {
  fs.mkdirSync(OUTPUT, { recursive: true });
  const file = path.join(OUTPUT, name);
  fs.writeFileSync(file, Buffer.from(base64, "base64"));
  return file;
}

// pdfinfo's fields and pdfimages' list: page, number, type, width, height, colour, components, bits, encoding.
function inspectPdf(file) {
  const info = execFileSync("pdfinfo", ["-box", file], { encoding: "utf8" });
  const field = (name) => {
    const match = new RegExp(`^${name}:\\s*(.*)$`, "m").exec(info);
    return match ? match[1].trim() : null;
  };
  const list = execFileSync("pdfimages", ["-list", file], { encoding: "utf8" }).split("\n").slice(2).filter(Boolean);
  const images = list.map((row) => {
    const cells = row.trim().split(/\s+/);
    return { page: Number(cells[0]), type: cells[2], width: Number(cells[3]), height: Number(cells[4]), encoding: cells[8] };
  });
  const fonts = execFileSync("pdffonts", [file], { encoding: "utf8" }).split("\n").slice(2).filter(Boolean);
  return {
    pages: Number(field("Pages")),
    pageSize: field("Page size"),
    mediaBox: field("MediaBox"),
    title: field("Title"),
    author: field("Author"),
    creator: field("Creator"),
    images,
    fonts: fonts.length,
  };
}

// One PNG per page beside the PDF, for checking by eye.
function rasterise(file, resolution = 60) {
  const prefix = file.replace(/\.pdf$/, "");
  execFileSync("pdftoppm", ["-r", String(resolution), "-png", file, prefix]);
  return fs.readdirSync(path.dirname(file)).filter((name) => name.startsWith(path.basename(prefix) + "-") && name.endsWith(".png")).sort()
    .map((name) => path.join(path.dirname(file), name));
}

module.exports = { OUTPUT, writePdf, inspectPdf, rasterise };
