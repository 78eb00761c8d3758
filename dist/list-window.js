/* Which rows of a long list to draw. A list is cut into parts of a fixed number
   of rows; only the parts on and near the visible area are drawn, every other
   part holds its place with its height: the one it had when it was last drawn,
   else its rows at the mean height of the rows drawn so far. */
(function (root) {
  'use strict';

  // A multiple of every column count a grid of cards takes, up to a wide screen's six, so that
  // the cells of one part and the next join in the grid's own rows.
  const PART_ROWS = 60;

  function partCount(rows) {
    return Math.ceil(rows / PART_ROWS);
  }

  // The rows of part `index` as [start, end) of the list.
  function partRows(index, rows) {
    return [index * PART_ROWS, Math.min(rows, (index + 1) * PART_ROWS)];
  }

  // `measured[index]`: the height part `index` had when it was last drawn, or undefined.
  function partHeights(rows, measured) {
    let height = 0;
    let counted = 0;
    measured.forEach((value, index) => {
      if (value === undefined) return;
      const [start, end] = partRows(index, rows);
      height += value;
      counted += end - start;
    });
    const perRow = counted ? height / counted : 0;
    return Array.from({ length: partCount(rows) }, (_, index) => {
      if (measured[index] !== undefined) return measured[index];
      const [start, end] = partRows(index, rows);
      return (end - start) * perRow;
    });
  }

  // The parts [first, last) that meet the visible area widened by `margin` on each side:
  // `top` is where the list begins below the top of the visible area (negative once scrolled
  // past), `view` the visible area's height.
  function shown({ heights, top, view, margin }) {
    let first = heights.length;
    let last = heights.length;
    let offset = top;
    for (let index = 0; index < heights.length; index += 1) {
      const end = offset + heights[index];
      if (first === heights.length && end > -margin) first = index;
      if (offset >= view + margin) {
        last = index;
        break;
      }
      offset = end;
    }
    return { first, last: Math.max(first, last) };
  }

  root.OndrixListWindow = Object.freeze({ PART_ROWS, partCount, partRows, partHeights, shown });
})(globalThis);
