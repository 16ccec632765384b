// Paging through the candidates of ntfs-features.img: 800 per page, the pager's range
// and buttons following the back end's offsets, and every candidate seen exactly
// once.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  drawnRows, endSession, fixture, missing, quickScanImage, rowNames, startSession,
} from './harness.mjs';

const IMAGE = 'ntfs-features.img';
const why = missing(IMAGE);

describe('result pages of ntfs-features.img', { skip: why ?? false }, () => {
  let host, browser, page, errors, dataDir, work;

  before(async () => {
    ({ dataDir, work, host, browser, page, errors } = await startSession());
  });

  after(() => endSession({ browser, host, dataDir, work }));

  test('every page of 800 candidates, the pager following the back end', async () => {
    const status = await quickScanImage(page, host, fixture(IMAGE));
    const total = Number(status.match(/^Scan complete: found (\d+) deleted candidates/)?.[1]);
    assert.ok(total > 800, `${status}: more than one page`);
    await page.click('#group-by-type');
    await page.waitForFunction((n) => document.getElementById('result-count').textContent === `${n} deleted candidates · showing 1-800`, total);
    assert.equal(await page.locator('#result-pager').isVisible(), true);
    // A group row of a page that holds part of the list counts its rows on this page
    // beside its kind's count in the whole list, never its rows alone as the kind's.
    await drawnRows(page, 'id');
    const groups = await page.evaluate(() => {
      const nav = Object.fromEntries([...document.querySelectorAll('#category-nav .category-item')]
        .map((b) => [b.dataset.category, Number(b.querySelector('.category-count').textContent)]));
      const out = [];
      for (const tr of document.querySelectorAll('#results-body tr')) {
        if (tr.classList.contains('group-row')) {
          out.push({ label: tr.querySelector('.group-title').textContent, count: tr.querySelector('.group-count').textContent, rows: 0, inNav: nav[tr.querySelector('.group-title').textContent] ?? null });
        } else if (tr.classList.contains('file-row')) out.at(-1).rows += 1;
      }
      return out;
    });
    assert.ok(groups.some((g) => g.inNav !== null && g.inNav > g.rows), JSON.stringify(groups));
    for (const g of groups) {
      let want = `${g.rows} on this page`;
      if (g.inNav === g.rows) want = `${g.rows} files`;
      else if (g.inNav !== null) want = `${g.rows} of ${g.inNav} files`;
      assert.equal(g.count, want, JSON.stringify(g));
    }
    const range = () => page.locator('#result-page-range').textContent();
    const seen = [];
    const pages = [];
    for (let first = 0; first < total; first += 800) pages.push([`${first + 1}-${Math.min(first + 800, total)}`, Math.min(800, total - first)]);
    for (const [i, [text, count]] of pages.entries()) {
      if (i > 0) await page.click('#result-next-page');
      await page.waitForFunction((t) => document.getElementById('result-page-range').textContent === t, `${text} / ${total}`);
      const ids = await drawnRows(page, 'id');
      assert.equal(ids.length, count, `page ${i + 1}`);
      seen.push(...ids);
      assert.equal(await page.locator('#result-prev-page').isDisabled(), i === 0);
      assert.equal(await page.locator('#result-next-page').isDisabled(), i === pages.length - 1);
    }
    assert.equal(new Set(seen).size, total, 'every candidate once');
    await page.click('#result-prev-page');
    const before = `${pages.at(-2)[0]} / ${total}`;
    await page.waitForFunction((t) => document.getElementById('result-page-range').textContent === t, before);
    assert.equal(await range(), before);
    // A filter starts again at the first page.
    await page.fill('#query', '.');
    await page.waitForFunction(() => /^1-/.test(document.getElementById('result-page-range').textContent));
    assert.ok((await rowNames(page)).length > 0);
    assert.deepEqual(errors, []);
  });
});
