'use strict';
// Where the page's time goes in the three saves save-bench.js times (real window under Xvfb; needs the
// build): each save through its button, from the click to the painted frame, with the time spent
// inside each of the page's steps that a save runs (the turn, the undo point, the refresh of the
// derived state, the changes worked out, the crossing, the install of the answer, the shell's text,
// the laying over, the drawer and its settlement panel, the lists, the toasts) as a tree of calls,
// and what is left after the last of them until the frame is painted (style, layout and paint).
// Each step is timed by wrapping the page's global function of that name, or the member of a rule
// module (the module replaced by a copy with the member wrapped). The wrappers add a little time.
// Run: RUNS=1 DATA_HOME=/tmp/company-20000 node bench/save-breakdown.js 20000
// A DATA_HOME that already holds a company is opened as it is, so one seed serves many runs, and
// runs of two builds (ONDRIX_BUILD_DIR names the other, as for every real-window test) can alternate.
const fs = require('node:fs');
const path = require('node:path');
const h = require('../tests/e2e/support/harness');
const { shellWaitMs, SEED } = require('./support/editor-company');
const { startProgram, programPids, timedSave } = require('./save-bench');

const SIZE = Number(process.argv[2] || 20000);
const RUNS = Number(process.env.RUNS || 1);
const KINDS = ['validation', 'contact', 'payment'];

// Synchronous steps nest; a step that awaits is timed from its call to its settling, as the user waits.
const STEPS = [
  'validateDocument', 'confirmEntityForm', 'addAdvance', 'commerceTransaction', 'inStoreTurn', 'transactionTurn', 'validationTurn',
  'undoPoint', 'writeSnapshot', 'snapshotData', 'contactCheckOf', 'saveToStore', 'checkChangeLog', 'installSaved', 'installChanges', 'installPrepared',
  'applySnapshot', 'journalOf', 'holdSavedRecords', 'installedRecords', 'sameElements', 'pageAsItStands', 'rememberStored',
  'rebaseUndoPoints', 'storeAdvance', 'confirmContactForm', 'entitySaved', 'showSavedList', 'refreshDerivedState',
  'settlementProjection', 'refreshDeliveryProgress', 'contactFigures', 'contactsToRefresh', 'renderChanges', 'renderShell',
  'shellHtml', 'renderScreen', 'renderSidebar', 'renderTopbar', 'renderBottomNav', 'renderStockAlertBanner', 'layOver',
  'layOverChildren', 'parsedHtml', 'openListWindows', 'placeParts', 'settleWindow', 'renderOverlay', 'renderDrawer',
  'drawerContent', 'renderDocumentDrawer', 'renderClientDrawer', 'renderSettlementPanel', 'settlementFigures',
  'settlementSituation', 'paymentRowsFor', 'stagedAdvances', 'journalIds', 'invoiceBalance', 'renderCustomerHistory',
  'showToast', 'checkRedraw', 'observeNavigation', 'observeStockAlerts', 'closeOverlay',
];

// Members of the rule modules, each timed where the page calls it; the bridge's save is the crossing.
const MODULE_STEPS = {
  OndrixStorage: ['saveChanges', 'save'],
  OndrixSnapshotChanges: ['changes', 'afterSave', 'base', 'whole'],
  OndrixSnapshot: ['prepare', 'installable', 'imagesInUse'],
  OndrixChangeLog: ['comparing', 'carry', 'unnamed', 'undoLists', 'putBack', 'hold'],
  OndrixSettlements: ['project', 'reproject', 'events', 'situation', 'summary'],
  OndrixContacts: ['baseline', 'assertSnapshot'],
};

const TIMING = `
  const steps = ${JSON.stringify(STEPS)};
  const MODULE_STEPS = ${JSON.stringify(MODULE_STEPS)};
  const calls = [];
  let depth = 0;
  let open = 0;
  const wrap = (name) => {
    const step = globalThis[name];
    if (typeof step !== 'function' || step.timedStep) return;
    let inside = 0;
    // A step that calls itself is timed once, at its outermost call; one that answers a promise,
    // until it settles.
    const timed = function (...args) {
      if (!open || inside) return step.apply(this, args);
      const call = { name, depth, start: performance.now(), awaits: false };
      calls.push(call);
      depth += 1;
      inside += 1;
      let answer;
      try {
        answer = step.apply(this, args);
      } finally {
        depth -= 1;
        inside -= 1;
        call.end = performance.now();
      }
      if (!answer || typeof answer.then !== 'function') return answer;
      call.awaits = true;
      return answer.finally(() => { call.end = performance.now(); });
    };
    timed.timedStep = true;
    globalThis[name] = timed;
  };
  steps.forEach(wrap);
  // A rule module is frozen: it is replaced by a copy whose members are wrapped.
  for (const [module, members] of Object.entries(MODULE_STEPS)) {
    const rules = globalThis[module];
    if (!rules) continue;
    const copy = { ...rules };
    for (const member of members) {
      const name = module + '.' + member;
      globalThis[name] = rules[member];
      wrap(name);
      copy[member] = globalThis[name];
    }
    globalThis[module] = Object.freeze(copy);
  }
  const click = saveBench.click;
  saveBench.click = async () => {
    calls.length = 0;
    open += 1;
    const clickedAt = performance.now();
    try {
      return { ...(await click()), clickedAt };
    } finally {
      open -= 1;
      saveBench.calls = calls.filter((call) => call.end !== undefined).map((call) => ({ ...call }));
    }
  };`;

// The calls as a tree in call order, each with its inclusive time; runs of one step side by side are
// summed, and what is shorter than a millisecond is left out.
function tree(calls, clickedAt) {
  const lines = [];
  let previous = null;
  for (const call of calls) {
    const ms = call.end - call.start;
    if (previous && previous.name === call.name && previous.depth === call.depth && !call.awaits) {
      previous.ms += ms;
      previous.count += 1;
      continue;
    }
    previous = { ...call, ms, count: 1, at: call.start - clickedAt };
    lines.push(previous);
  }
  return lines.filter((line) => line.ms >= 1).map((line) => `${'  '.repeat(line.depth + 2)}${line.name}${line.count > 1 ? ` ×${line.count}` : ''}`
    + `${line.awaits ? ' (awaits)' : ''}: ${line.ms.toFixed(1)} ms, from ${line.at.toFixed(0)} ms`).join('\n');
}

async function seeded(display, dataHome) {
  if (fs.existsSync(path.join(h.dataFolder(dataHome), 'company.snapshot.json'))) return;
  const seeder = await startProgram(display, dataHome, 0);
  try {
    await seeder.inPage(SEED, SIZE, SIZE * 2);
  } finally {
    await seeder.stop();
  }
}

async function main() {
  const x = await h.startDisplay();
  const dataHome = process.env.DATA_HOME || h.makeDataHome();
  fs.mkdirSync(dataHome, { recursive: true });
  try {
    await seeded(x.display, dataHome);
    const app = await startProgram(x.display, dataHome, SIZE);
    try {
      await h.until('the first paint', () => app.driver.executeScript('return performance.getEntriesByName("ondrix-first-paint").length > 0'), shellWaitMs(SIZE));
      await app.inPage(TIMING);
      const pids = programPids(dataHome);
      let run = Date.now() % 100000;
      for (const kind of KINDS) {
        await timedSave(app, pids, dataHome, kind, run++);
        for (let i = 0; i < RUNS; i += 1) {
          const save = await timedSave(app, pids, dataHome, kind, run++);
          const calls = await app.inPage('return saveBench.calls;');
          const clicked = save.clickedAt;
          const lastEnd = Math.max(clicked, ...calls.map((call) => call.end));
          console.log(`${SIZE} documents, ${kind}: ${save.ms.toFixed(1)} ms from the click to the painted frame; crossing ${save.crossingMs.toFixed(1)} ms,`
            + ` host write ${save.writeMs.toFixed(1)} ms; after the last step until painted ${(clicked + save.ms - lastEnd).toFixed(1)} ms`);
          console.log(tree(calls, clicked));
        }
      }
    } finally {
      await app.stop();
    }
  } finally {
    await x.stop();
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
