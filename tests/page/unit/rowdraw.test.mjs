// Which rows of a long result page go in before the first frame, and in which
// chunks the others follow.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  CHUNK_ROWS, DRAW_AT_ONCE_ROWS, FILE_ROW_HEIGHT, GROUP_ROW_HEIGHT, VIEW_MARGIN, planRowDraw,
} from '../../../ui/src/rowdraw.js';

// Heights of a type-view page: a group title before every `per` file rows.
function typePage(files, per) {
  const heights = [];
  for (let i = 0; i < files; i += 1) {
    if (i % per === 0) heights.push(GROUP_ROW_HEIGHT);
    heights.push(FILE_ROW_HEIGHT);
  }
  return heights;
}

const tops = (heights) => heights.reduce((acc, h, i) => [...acc, acc[i] + h], [0]);

test('short pages are drawn at once', () => {
  for (const n of [0, 1, DRAW_AT_ONCE_ROWS]) {
    assert.deepEqual(planRowDraw(new Array(n).fill(FILE_ROW_HEIGHT), 5000, 400), { first: [0, n], steps: [] }, `${n} rows`);
  }
});

test('the first frame holds the rows in view; the chunks hold every other row once, in order around it', () => {
  const table = [
    // heights, scrollTop, view height
    [typePage(800, 250), 0, 403],
    [typePage(800, 250), 9000, 403],
    [typePage(800, 7), 12345, 620],
    [new Array(571).fill(FILE_ROW_HEIGHT), 571 * FILE_ROW_HEIGHT - 403, 403],
    // Scrolled past the end of a shorter new page: the browser shows its end.
    [new Array(300).fill(FILE_ROW_HEIGHT), 25000, 403],
    // A view taller than the page's start.
    [typePage(130, 50), 0, 3000],
    [new Array(DRAW_AT_ONCE_ROWS + 1).fill(FILE_ROW_HEIGHT), 0, 0],
  ];
  for (const [[heights, scrollTop, view], chunk] of table.flatMap((c) => [[c, CHUNK_ROWS], [c, 100]])) {
    const what = `${heights.length} rows, scrolled to ${scrollTop}, view ${view}, chunks of ${chunk}`;
    const { first, steps } = planRowDraw(heights, scrollTop, view, { chunk });
    const y = tops(heights);
    const total = y.at(-1);
    const shownTop = Math.max(0, Math.min(scrollTop, total - view));
    const [start, end] = first;
    assert.ok(start < end, what);
    // Every row meeting the view (and its margin) is in the first frame.
    for (let i = 0; i < heights.length; i += 1) {
      const meets = y[i + 1] > shownTop - VIEW_MARGIN && y[i] < shownTop + view + VIEW_MARGIN;
      if (meets) assert.ok(i >= start && i < end, `${what}: row ${i} is in view`);
    }
    // Not much more than the view and its margins.
    assert.ok(y[end] - y[start] <= view + 2 * VIEW_MARGIN + 2 * FILE_ROW_HEIGHT, `${what}: ${end - start} rows first`);
    // Below the view first, downwards; then above it, upwards; each chunk bounded.
    let below = end;
    let above = start;
    let seenAbove = false;
    for (const s of steps) {
      assert.ok(s.end - s.start > 0 && s.end - s.start <= chunk, `${what}: chunk size`);
      if (s.side === 'below') {
        assert.equal(seenAbove, false, `${what}: below before above`);
        assert.equal(s.start, below, what);
        below = s.end;
      } else {
        assert.equal(s.side, 'above', what);
        seenAbove = true;
        assert.equal(s.end, above, what);
        above = s.start;
      }
    }
    assert.deepEqual([above, below], [0, heights.length], `${what}: every row once`);
  }
});
