// Paging through the candidates of ntfs-features.img: 800 per page, four pages, the
// pager's range and buttons following the back end's offsets, and every candidate
// seen exactly once.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  endSession, fixture, missing, quickScanImage, rowNames, startSession,
} from './harness.mjs';

const IMAGE = 'ntfs-features.img';
const why = missing(IMAGE);

describe('result pages of ntfs-features.img', { skip: why ?? false }, () => {
  let host, browser, page, errors, dataDir, work;

  before(async () => {
    ({ dataDir, work, host, browser, page, errors } = await startSession());
  });

  after(() => endSession({ browser, host, dataDir, work }));

  test('four pages of 800, 800, 800 and 208 candidates', async () => {
    const status = await quickScanImage(page, host, fixture(IMAGE));
    assert.match(status, /^Scan complete: found 2608 deleted candidates/);
    await page.click('#group-by-type');
    await page.waitForFunction(() => /^2608 deleted candidates · showing 1-800$/.test(document.getElementById('result-count').textContent));
    assert.equal(await page.locator('#result-pager').isVisible(), true);
    const range = () => page.locator('#result-page-range').textContent();
    const seen = [];
    const pages = [['1-800', 800], ['801-1600', 800], ['1601-2400', 800], ['2401-2608', 208]];
    for (const [i, [text, count]] of pages.entries()) {
      if (i > 0) await page.click('#result-next-page');
      await page.waitForFunction((t) => document.getElementById('result-page-range').textContent === t, `${text} / 2608`);
      const ids = await page.$$eval('#results-body tr.file-row', (trs) => trs.map((tr) => tr.dataset.fileId));
      assert.equal(ids.length, count, `page ${i + 1}`);
      seen.push(...ids);
      assert.equal(await page.locator('#result-prev-page').isDisabled(), i === 0);
      assert.equal(await page.locator('#result-next-page').isDisabled(), i === pages.length - 1);
    }
    assert.equal(new Set(seen).size, 2608, 'every candidate once');
    await page.click('#result-prev-page');
    await page.waitForFunction(() => document.getElementById('result-page-range').textContent === '1601-2400 / 2608');
    assert.equal(await range(), '1601-2400 / 2608');
    // A filter starts again at the first page.
    await page.fill('#query', '.');
    await page.waitForFunction(() => /^1-/.test(document.getElementById('result-page-range').textContent));
    assert.ok((await rowNames(page)).length > 0);
    assert.deepEqual(errors, []);
  });
});
