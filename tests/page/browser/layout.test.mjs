// The workspace at the window's own size (1000 x 680) and at 1600 x 1000, after a
// quick scan: the result table fits its pane with every column on screen, the
// buttons show their whole labels, a hex preview leaves the details pane as wide as
// it is, the splitter takes a drag from anywhere in its grab zone, and a source with
// a long name leaves the sidebar as wide as it is.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  endSession, fixture, missing, openImage, quickScanImage, rowByName, shot, startSession,
} from './harness.mjs';

const why = missing('ntfs-basic.img');

// Waits for the transitions a view change started (the details pane slides in).
function settled(page) {
  return page.evaluate(async () => {
    await Promise.all(document.getAnimations().filter((a) => a instanceof CSSTransition).map((a) => a.finished.catch(() => {})));
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  });
}

for (const [width, height] of [[1000, 680], [1600, 1000]]) {
  describe(`the workspace at ${width} x ${height}`, { skip: why ?? false }, () => {
    let session;

    before(async () => {
      session = await startSession({ width, height });
      assert.match(await quickScanImage(session.page, session.host, fixture('ntfs-basic.img')), /^Scan complete/);
      await session.page.click('#group-by-type');
      await session.page.waitForSelector('#results-body tr.file-row');
      await settled(session.page);
    });

    after(() => endSession(session ?? {}));

    test('the table fits its pane: no column is off-screen, sizes and quality badges are whole', async () => {
      const { page } = session;
      await shot(page, `layout-results-${width}x${height}.png`);
      const got = await page.evaluate(() => {
        const wrap = document.querySelector('.table-wrap');
        const right = wrap.getBoundingClientRect().right;
        const cut = (el) => el.scrollWidth > el.clientWidth;
        return {
          sideways: wrap.scrollWidth - wrap.clientWidth,
          offScreen: [...document.querySelectorAll('#results-head th')].filter((th) => th.getBoundingClientRect().right > right + 0.5)
            .map((th) => th.textContent),
          cutSizes: [...document.querySelectorAll('#results-body tr.file-row td:nth-child(4)')].filter(cut).map((td) => td.textContent),
          cutBadges: [...document.querySelectorAll('#results-body tr.file-row .pill')].filter(cut).map((p) => p.textContent),
          // A cell wider than its column would draw over its neighbour.
          overlapping: [...document.querySelectorAll('#results-head th'), ...document.querySelector('#results-body tr.file-row').children]
            .filter((c) => c.nextElementSibling && c.getBoundingClientRect().right > c.nextElementSibling.getBoundingClientRect().left + 0.5)
            .map((c) => c.textContent),
        };
      });
      assert.deepEqual(got, { sideways: 0, offScreen: [], cutSizes: [], cutBadges: [], overlapping: [] });
    });

    test('every button of the action row and the toolbar shows its whole label', async () => {
      const { page } = session;
      assert.equal(await page.locator('#deep-scan').isVisible(), true, 'all five actions are offered');
      const cut = await page.evaluate(() => [...document.querySelectorAll('.actions button, .toolbar button')]
        .filter((b) => b.offsetParent !== null)
        .filter((b) => [b, ...b.querySelectorAll(':scope > span')].some((e) => e.scrollWidth > e.clientWidth))
        .map((b) => b.textContent.trim() || b.id));
      assert.deepEqual(cut, []);
    });

    test('a hex preview scrolls in its box; the details pane and its badge stay in view', async () => {
      const { page } = session;
      await (await rowByName(page, 'old-b.bin')).locator('.file-name').click();
      await page.locator('#preview-content.hex-preview pre').waitFor();
      await settled(page);
      await shot(page, `layout-hex-preview-${width}x${height}.png`);
      const got = await page.evaluate(() => {
        const pane = document.querySelector('.details-pane');
        const box = pane.getBoundingClientRect();
        const badge = document.querySelector('#details .detail-head .pill').getBoundingClientRect();
        const preview = document.getElementById('preview-content');
        return {
          paneSideways: pane.scrollWidth - pane.clientWidth,
          badgeInPane: badge.left >= box.left && badge.right <= box.right,
          previewScrolls: preview.scrollWidth > preview.clientWidth,
        };
      });
      assert.deepEqual(got, { paneSideways: 0, badgeInPane: true, previewScrolls: true });
      await page.click('#toggle-details');
      await settled(page);
    });

    test('the splitter takes a drag from either side of its line', async () => {
      const { page } = session;
      const { line, y } = await page.evaluate(() => {
        const splitter = document.getElementById('result-splitter').getBoundingClientRect();
        const row = document.querySelector('#results-body tr.file-row').getBoundingClientRect();
        return { line: splitter.left, y: row.top + row.height / 2 };
      });
      const offsets = [-5, -3, -1, 0, 1, 3, 5];
      const missed = await page.evaluate(([x0, at, dxs]) => dxs.filter((dx) => !document.elementFromPoint(x0 + dx, at)?.closest('#result-splitter')),
        [line, y, offsets]);
      assert.deepEqual(missed, [], 'offsets from the line that a press does not reach the splitter at');
      const widthBefore = await page.evaluate(() => document.querySelector('.category-nav').getBoundingClientRect().width);
      await page.mouse.move(line + 4, y);
      await page.mouse.down();
      await page.mouse.move(line + 44, y, { steps: 4 });
      await page.mouse.up();
      const widthAfter = await page.evaluate(() => document.querySelector('.category-nav').getBoundingClientRect().width);
      assert.ok(Math.abs(widthAfter - widthBefore - 44) <= 2, `${widthBefore} -> ${widthAfter}`);
    });

    test('a source whose name does not break keeps the sidebar\'s entries inside the sidebar', async () => {
      const { page, host, work } = session;
      const image = path.join(work, `${'CameraCardBackup'.repeat(6)}.img`);
      fs.copyFileSync(fixture('ntfs-basic.img'), image);
      assert.match(await openImage(page, host, image), /^Found 1 volumes in the image/);
      const got = await page.evaluate(() => {
        const bar = document.querySelector('.sidebar');
        const right = bar.getBoundingClientRect().right;
        return {
          sideways: bar.scrollWidth - bar.clientWidth,
          outside: [...document.querySelectorAll('#volume-list .volume-item')].filter((b) => b.getBoundingClientRect().right > right)
            .map((b) => b.dataset.volumeId),
        };
      });
      assert.deepEqual(got, { sideways: 0, outside: [] });
    });
  });
}
