// Long result pages of ntfs-features.img put into the table over several frames:
// the rows in view first, the rest after, ending with the page the back end gave,
// whatever the scroll position; a new page, or the recovered tab, cancels what the
// last drawing had left; selection and keyboard work across the chunks' borders.
// The frames are the test's: the page's requestAnimationFrame is replaced by a
// queue the test runs, so no verdict depends on timing.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  biggestFolder, endSession, fixture, missing, openBiggestFolder, quickScanImage, rowsDrawn, startSession,
} from './harness.mjs';
import { FILE_ROW_HEIGHT, GROUP_ROW_HEIGHT } from '../../../ui/src/rowdraw.js';

const IMAGE = 'ntfs-features.img';
const why = missing(IMAGE);

// From here on the page's frame callbacks wait in a queue until a settled snapshot
// runs them.
function holdFrames(page) {
  return page.evaluate(() => {
    globalThis.__frames = [];
    let last = 0;
    window.requestAnimationFrame = (callback) => {
      last += 1;
      globalThis.__frames.push({ id: last, callback });
      return last;
    };
    window.cancelAnimationFrame = (id) => {
      globalThis.__frames = globalThis.__frames.filter((f) => f.id !== id);
    };
  });
}

// What the table holds now; with `settle`, after running the queued frame callbacks,
// frame by frame, until none is left (`frames`: how many), in the same task, so
// nothing else the page does comes in between.
function table(page, settle = false) {
  return page.evaluate((run) => {
    let frames = 0;
    while (run && globalThis.__frames.length) {
      const due = globalThis.__frames;
      globalThis.__frames = [];
      for (const f of due) f.callback(performance.now());
      frames += 1;
    }
    const body = document.getElementById('results-body');
    const groups = [];
    for (const tr of body.querySelectorAll('tr')) {
      if (tr.classList.contains('group-row')) groups.push([]);
      else if (tr.classList.contains('file-row')) groups.at(-1)?.push(tr.dataset.fileId);
    }
    return {
      frames,
      busy: body.getAttribute('aria-busy'),
      spacers: body.querySelectorAll('tr.rows-pending').length,
      ids: [...body.querySelectorAll('tr.file-row')].map((tr) => tr.dataset.fileId),
      groups,
      heights: [...new Set([...body.querySelectorAll('tr')].map((tr) => `${tr.className.replace(' active', '')} ${tr.getBoundingClientRect().height}`))].sort(),
      html: body.innerHTML,
    };
  }, settle);
}
const settled = (page) => table(page, true);

// The file icons the rows show are looked up once per extension, and each answer
// draws the table again: every page is drawn once, and the lookups have ended (seen
// twice, a page turn apart: the page asks for the next right after an answer), so
// no such drawing comes during a test.
async function iconsLookedUp(page, host) {
  const idle = async () => (await host.calls()).every((c) => c.cmd !== 'get_default_file_icon' || c.end !== undefined);
  for (let quiet = 0; quiet < 2;) {
    for (const button of ['#result-next-page', '#result-prev-page']) {
      await page.click(button);
      await rowsDrawn(page);
    }
    quiet = (await idle()) ? quiet + 1 : 0;
  }
}

const waitRange = (page, pattern) => page.waitForFunction(
  (p) => new RegExp(p).test(document.getElementById('result-page-range').textContent), pattern.source);

// The ids of the page the page asked for last, straight from the back end.
async function lastPageIds(host) {
  const call = (await host.calls()).filter((c) => c.cmd === 'list_scan_results_page').at(-1);
  const reply = await host.invoke('list_scan_results_page', call.args);
  return reply.value.results.map((f) => f.id);
}

// A type-view table holding exactly the page `expected` (ids in the back end's order):
// each row once, grouped, each group in the back end's order.
function assertTypePage(drawn, expected) {
  assert.equal(drawn.ids.length, expected.length);
  assert.deepEqual([...drawn.ids].sort(), [...expected].sort(), 'the back end\'s page, each row once');
  assert.ok(drawn.groups.length > 1);
  for (const g of drawn.groups) assert.deepEqual(g, expected.filter((id) => g.includes(id)));
}

const scrollTable = (page, top) => page.evaluate((t) => { document.querySelector('.table-wrap').scrollTop = t; }, top);
const scrollTop = (page) => page.evaluate(() => document.querySelector('.table-wrap').scrollTop);

// The row across the middle of the table's view: a file row's id or a group title's
// text; null when no row is there (only a spacer holding the place of rows to come).
const rowInView = (page) => page.evaluate(() => {
  const box = document.querySelector('.table-wrap').getBoundingClientRect();
  const y = box.top + box.height / 2;
  const tr = [...document.getElementById('results-body').children].find((r) => {
    const b = r.getBoundingClientRect();
    return b.top <= y && y < b.bottom;
  });
  if (!tr || tr.classList.contains('rows-pending')) return null;
  return tr.dataset.fileId ?? tr.textContent;
});

describe('long result pages of ntfs-features.img', { skip: why ?? false }, () => {
  let host, browser, page, errors, dataDir, work;

  before(async () => {
    ({ dataDir, work, host, browser, page, errors } = await startSession());
    await quickScanImage(page, host, fixture(IMAGE));
    await page.click('#group-by-type');
    await waitRange(page, /^1-800 \//);
    await iconsLookedUp(page, host);
  });

  after(() => endSession({ browser, host, dataDir, work }));

  test('the type view: rows in view first, then every row of the page, the same from any scroll position', async () => {
    await waitRange(page, /^1-800 \//);
    await rowsDrawn(page);
    await holdFrames(page);

    await page.click('#result-next-page');
    await waitRange(page, /^801-/);
    const first = await table(page);
    assert.equal(first.busy, 'true');
    assert.ok(first.ids.length > 0 && first.ids.length < 100, `${first.ids.length} file rows before the first frame`);
    assert.ok(first.spacers >= 1);
    const drawn = await settled(page);
    assert.ok(drawn.frames > 1, 'the rest came over later frames');
    assert.equal(drawn.busy, null);
    assert.equal(drawn.spacers, 0);
    assertTypePage(drawn, await lastPageIds(host));
    // The rows in view came first and kept their place: the table scrolled to its top
    // shows the start of the page.
    assert.deepEqual(first.ids, drawn.ids.slice(0, first.ids.length));
    // The heights the drawing reserves are the rows' own, so nothing moves as rows go in.
    assert.deepEqual(drawn.heights, [`file-row ${FILE_ROW_HEIGHT}`, `group-row ${GROUP_ROW_HEIGHT}`]);

    // Drawn again scrolled into the middle: the rows there first, the same table in the end.
    await scrollTable(page, 9000);
    await page.click('#result-prev-page');
    await waitRange(page, /^1-800 \//);
    await settled(page);
    await page.click('#result-next-page');
    await waitRange(page, /^801-/);
    const middle = await table(page);
    assert.equal(await scrollTop(page), 9000, 'the scroll position stays while rows are missing');
    const seen = await rowInView(page);
    assert.notEqual(seen, null, 'the row in view is in before the first frame');
    assert.ok(!middle.ids.includes(drawn.ids[0]), 'the page\'s first rows come later');
    assert.equal((await settled(page)).html, drawn.html);
    assert.equal(await scrollTop(page), 9000);
    assert.equal(await rowInView(page), seen, 'the rows in view did not move');
    assert.deepEqual(errors, []);
  });

  test('a new page, or the recovered tab, while rows are still to come leaves only what it shows', async () => {
    await scrollTable(page, 0);
    const pageTwo = (await table(page)).html;
    await page.click('#result-prev-page');
    await waitRange(page, /^1-800 \//);
    assert.equal((await table(page)).busy, 'true', 'page 1 has rows to come');
    await page.click('#result-next-page');
    await waitRange(page, /^801-/);
    assert.equal((await settled(page)).html, pageTwo, 'nothing of page 1 in page 2');

    await page.click('#result-prev-page');
    await waitRange(page, /^1-800 \//);
    assert.equal((await table(page)).busy, 'true');
    await page.click('#recovered-tab');
    const recovered = await settled(page);
    assert.deepEqual([recovered.busy, recovered.spacers, recovered.ids.length], [null, 0, 0]);
    await page.click('#results-tab');
    assertTypePage(await settled(page), await lastPageIds(host));
    assert.deepEqual(errors, []);
  });

  test('the biggest folder in the back end\'s order; selection and the keyboard across the chunks', async () => {
    await openBiggestFolder(page, await biggestFolder(page));
    await page.waitForFunction(() => document.querySelectorAll('#results-body tr.file-row').length > 0);
    const first = await table(page);
    assert.equal(first.busy, 'true');
    const drawn = await settled(page);
    assert.ok(drawn.ids.length > 120, `${drawn.ids.length} rows: a page drawn in chunks`);
    assert.deepEqual(drawn.ids, await lastPageIds(host), 'the back end\'s order');

    // Tab from the last checkbox of the first frame's rows reaches the next row's,
    // which came in a later chunk; Space ticks it, and the tick outlives a redraw.
    const tickable = await page.$$eval('#results-body tr.file-row', (trs) => trs
      .filter((tr) => !tr.querySelector('input[type=checkbox]').disabled).map((tr) => tr.dataset.fileId));
    const lastFirst = tickable.filter((id) => first.ids.includes(id)).at(-1);
    const next = tickable[tickable.indexOf(lastFirst) + 1];
    assert.ok(lastFirst && next && !first.ids.includes(next), 'a tickable row on each side of the border');
    await page.locator(`#results-body tr[data-file-id="${lastFirst}"] input[type=checkbox]`).focus();
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.closest('tr')?.dataset.fileId), next);
    await page.keyboard.press('Space');
    await page.waitForFunction(() => document.getElementById('selected-count').textContent === '1 selected');

    // A click on a row far down selects it; the table is drawn again around the view.
    const far = drawn.ids[400];
    await page.locator(`#results-body tr[data-file-id="${far}"] .path-cell`).scrollIntoViewIfNeeded();
    const top = await scrollTop(page);
    assert.ok(top > 0);
    await page.locator(`#results-body tr[data-file-id="${far}"] .path-cell`).click();
    const redrawn = await table(page);
    assert.equal(redrawn.busy, 'true');
    assert.ok(redrawn.ids.includes(far));
    assert.equal(await page.locator(`#results-body tr.active[data-file-id="${far}"]`).count(), 1);
    assert.deepEqual((await settled(page)).ids, drawn.ids);
    assert.equal(await scrollTop(page), top);
    assert.equal(await page.locator(`#results-body tr[data-file-id="${next}"] input[type=checkbox]`).isChecked(), true);
    assert.equal(await page.locator('#results-body tr.file-row.active').count(), 1);
    assert.deepEqual(errors, []);
  });
});
