'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScript } = require('./load-script.js');

const W = loadScript('list-window.js').OndrixListWindow;
const plain = (value) => JSON.parse(JSON.stringify(value));

test('a list is cut into parts of a fixed number of rows, the last one shorter', () => {
  const rows = 2 * W.PART_ROWS + 3;
  assert.equal(W.partCount(0), 0);
  assert.equal(W.partCount(rows), 3);
  assert.deepEqual(plain(W.partRows(2, rows)), [2 * W.PART_ROWS, rows]);
});

test('a part never drawn takes its rows at the mean height of the rows drawn so far', () => {
  const rows = 3 * W.PART_ROWS + 10;
  const measured = [];
  measured[1] = W.PART_ROWS * 30;
  measured[2] = W.PART_ROWS * 50;
  assert.deepEqual(plain(W.partHeights(rows, measured)), [W.PART_ROWS * 40, W.PART_ROWS * 30, W.PART_ROWS * 50, 10 * 40]);
  assert.deepEqual(plain(W.partHeights(rows, [])), [0, 0, 0, 0], 'nothing measured yet: no height to give');
});

test('the parts drawn are those that meet the visible area widened by the margin', () => {
  const heights = [100, 100, 100, 100, 100, 100];
  // [top of the list below the top of the visible area, visible height, margin] → [first, last)
  const cases = [
    [[0, 150, 0], [0, 2]],
    [[0, 150, 50], [0, 2]],
    [[0, 150, 51], [0, 3]],
    [[-250, 100, 0], [2, 4]],
    [[-250, 100, 100], [1, 5]],
    [[-1000, 100, 100], [6, 6]],
    [[400, 100, 0], [0, 0]],
    [[400, 100, 301], [0, 1]],
    [[-50, 1000, 0], [0, 6]],
  ];
  for (const [[top, view, margin], window] of cases) {
    const { first, last } = W.shown({ heights, top, view, margin });
    assert.deepEqual([first, last], window, `top ${top}, view ${view}, margin ${margin}`);
  }
  assert.deepEqual(plain(W.shown({ heights: [], top: 0, view: 100, margin: 100 })), { first: 0, last: 0 });
});
