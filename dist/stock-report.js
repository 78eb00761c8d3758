/* The stock report: which products the stock PDF lists and what it says of
   each, and the A4 report pages that the stock, activity and margins PDFs share
   (one 1240 x 1754 JPEG per page, drawn over a whole PDF page). The row rule at
   the top has no page access, so node runs it unchanged. */
(function (root) {
  'use strict';

  function text(value) {
    return value === undefined || value === null ? '' : String(value);
  }

  function threshold(product) {
    const number = Number(product.lowStockThreshold);
    return product.lowStockThreshold !== null && product.lowStockThreshold !== '' && Number.isFinite(number) ? number : 0;
  }

  function stateOf(quantity, limit) {
    if (quantity === null) return 'À vérifier';
    if (quantity <= 0) return 'Rupture';
    if (quantity <= limit) return 'Stock faible';
    return 'Disponible';
  }

  // Stock-managed products, filtered as the stock screen filters them, in catalogue order.
  function rows(products, movements, { filter = 'all', category = '', search = '' } = {}) {
    const { OndrixStock: stock, OndrixEconomics: economics } = root;
    const sums = stock.balances(movements);
    const needle = text(search).trim().toLowerCase();
    const result = [];
    for (const product of Array.isArray(products) ? products : []) {
      if (!stock.managed(product)) continue;
      if (category && text(product.category) !== category) continue;
      if (needle && !`${text(product.ref)} ${text(product.name)}`.toLowerCase().includes(needle)) continue;
      if (filter === 'active' && product.active === false) continue;
      const limit = threshold(product);
      const quantity = economics.quantityKnown(product, movements) ? sums.get(product.uuid) || 0 : null;
      if (filter === 'low' && (quantity === null || quantity > limit)) continue;
      result.push({ ref: text(product.ref), name: text(product.name), quantity, threshold: limit, state: stateOf(quantity, limit) });
    }
    return result;
  }

  root.OndrixStockReport = Object.freeze({ rows });
})(globalThis);

/* ---- Report pages ---- */

const REPORT_PAGE = Object.freeze({ left: 60, width: 1120, lastRow: 1630, pageNumberAt: 1690 });
const REPORT_INK = '#20213b';

function reportFont(weight, size) {
  return `${weight} ${size}px Arial, sans-serif`;
}

function reportText(ctx, value, x, y, width, { weight = 400, size = 22, align } = {}) {
  return drawPdfText(ctx, value, x, y, width, { font: reportFont(weight, size), color: REPORT_INK, lineHeight: 30, align });
}

// A fresh white page: a JPEG has no transparency, so an unpainted canvas would come out black.
function reportPage() {
  const page = pdfCanvas();
  page.ctx.fillStyle = '#ffffff';
  page.ctx.fillRect(0, 0, page.canvas.width, page.canvas.height);
  return page;
}

function reportWrappedLines(ctx, value, width, weight = 400, size = 22) {
  ctx.save();
  ctx.font = reportFont(weight, size);
  const lines = canvasTextLines(ctx, value, width);
  ctx.restore();
  return Math.max(1, lines.length);
}

function finishReportPage(page, number) {
  reportText(page.ctx, String(number), REPORT_PAGE.left, REPORT_PAGE.pageNumberAt, REPORT_PAGE.width, { size: 18, align: 'center' });
}

// The finished pages become the PDF file and the print images, page by page.
async function reportPdfFile(pages, fileName, title) {
  if (typeof PDFLib === 'undefined') throw new Error('Le générateur PDF n’est pas disponible sur cet appareil.');
  const pdf = await PDFLib.PDFDocument.create();
  pdf.setTitle(title);
  pdf.setCreator('Ondrix Dozezov V1');
  const printPages = [];
  const [width, height] = PDF_PAGE_POINTS;
  for (const page of pages) {
    const url = canvasJpegDataUrl(page.canvas);
    printPages.push(url);
    const jpeg = await pdf.embedJpg(OndrixAttachments.decode(url.slice(JPEG_DATA_URL.length)));
    pdf.addPage([width, height]).drawImage(jpeg, { x: 0, y: 0, width, height });
  }
  return { blob: new Blob([await pdf.save()], { type: 'application/pdf' }), printPages, fileName };
}

/* ---- The stock PDF ---- */

const STOCK_COLUMNS = [['Référence', 180], ['Désignation', 430], ['Quantité', 170], ['Seuil', 130], ['État', 210]];
const STOCK_LINE = 30;
const STOCK_ROW_GAP = 16;

function stockReportRows() {
  return OndrixStockReport.rows(products, stockMovements, {
    filter: state.stockFilter || 'all', category: state.stockCategory || '', search: state.stockSearch || '',
  });
}

function stockReportCells(row) {
  return [row.ref, row.name, row.quantity === null ? 'Inconnue' : String(row.quantity), String(row.threshold), row.state];
}

function stockPageHead(ctx) {
  const company = state.company.tradeName || state.company.legalName || 'ONDRIX';
  drawPdfText(ctx, company, REPORT_PAGE.left, 60, REPORT_PAGE.width, { font: '700 30px Arial', color: REPORT_INK });
  drawPdfText(ctx, 'État du stock', REPORT_PAGE.left, 110, REPORT_PAGE.width, { font: '700 28px Arial', color: REPORT_INK });
  reportText(ctx, todayLabel(), REPORT_PAGE.left, 155, REPORT_PAGE.width);
  let x = REPORT_PAGE.left;
  for (const [title, width] of STOCK_COLUMNS) {
    drawPdfText(ctx, title, x + 8, 210, width - 16, { font: '700 22px Arial', color: REPORT_INK });
    x += width;
  }
}

function stockCellLines(ctx, cells) {
  ctx.save();
  ctx.font = '400 22px Arial';
  const lines = cells.map((cell, i) => canvasTextLines(ctx, cell, STOCK_COLUMNS[i][1] - 16));
  ctx.restore();
  return lines;
}

function drawStockPiece(ctx, lines, from, count, y) {
  let x = REPORT_PAGE.left;
  lines.forEach((cellLines, i) => {
    const piece = cellLines.slice(from, from + count).join('\n');
    if (piece) drawPdfText(ctx, piece, x + 8, y, STOCK_COLUMNS[i][1] - 16, { font: '400 22px Arial', color: REPORT_INK, lineHeight: STOCK_LINE });
    x += STOCK_COLUMNS[i][1];
  });
}

// Unlike the activity report, a tall row is cut where the page ends and goes on at the top of the next.
async function buildStockPdf() {
  const rows = stockReportRows();
  const pages = [];
  let page = reportPage();
  const closePage = () => {
    pages.push(page);
    drawPdfText(page.ctx, String(pages.length), REPORT_PAGE.left, REPORT_PAGE.pageNumberAt, REPORT_PAGE.width,
      { font: '400 18px Arial', color: REPORT_INK, align: 'center' });
  };
  stockPageHead(page.ctx);
  let y = 270;
  if (!rows.length) drawPdfText(page.ctx, 'Aucun produit dans la sélection.', REPORT_PAGE.left, y, REPORT_PAGE.width, { font: '400 22px Arial', color: REPORT_INK });
  for (const row of rows) {
    const lines = stockCellLines(page.ctx, stockReportCells(row));
    const total = Math.max(1, ...lines.map((cell) => cell.length));
    let drawn = 0;
    while (drawn < total) {
      const fits = Math.floor((REPORT_PAGE.lastRow - y - STOCK_ROW_GAP) / STOCK_LINE);
      if (fits < 1) {
        closePage();
        page = reportPage();
        stockPageHead(page.ctx);
        y = 270;
        continue;
      }
      const count = Math.min(fits, total - drawn);
      drawStockPiece(page.ctx, lines, drawn, count, y);
      drawn += count;
      y += count * STOCK_LINE + STOCK_ROW_GAP;
    }
  }
  closePage();
  return reportPdfFile(pages, `Ondrix-stock-${todayIso()}.pdf`, 'État du stock');
}
