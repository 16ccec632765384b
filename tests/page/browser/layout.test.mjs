// The workspace at the window's own size (1000 x 680) and at 1600 x 1000, after a
// quick scan: the result table fits its pane with every column it shows on screen, a text cut
// short shows in full on hover while the name keeps its room, the buttons show their
// whole labels, a hex preview leaves the details pane as wide as it is, a clicked
// file leaves the table, its tabs and counts in view with the pane open or folded,
// the splitter takes a drag from anywhere in its grab zone, the recovered-files
// table fits its pane, and a source with a long name leaves the sidebar as wide as
// it is.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  endSession, fixture, missing, openImage, quickScanImage, recoverNamed, rowByName, settled, shot, startSession,
} from './harness.mjs';

const why = missing('ntfs-basic.img');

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
        // A column the table leaves out (its header with it) takes no room.
        const shown = (el) => el.getClientRects().length > 0;
        const nextShown = (el) => {
          let next = el.nextElementSibling;
          while (next && !shown(next)) next = next.nextElementSibling;
          return next;
        };
        return {
          sideways: wrap.scrollWidth - wrap.clientWidth,
          offScreen: [...document.querySelectorAll('#results-head th')].filter((th) => th.getBoundingClientRect().right > right + 0.5)
            .map((th) => th.textContent),
          cutSizes: [...document.querySelectorAll('#results-body tr.file-row td:nth-child(4)')].filter(cut).map((td) => td.textContent),
          cutBadges: [...document.querySelectorAll('#results-body tr.file-row .pill')].filter(cut).map((p) => p.textContent),
          // A cell wider than its column would draw over its neighbour.
          overlapping: [...document.querySelectorAll('#results-head th'), ...document.querySelector('#results-body tr.file-row').children]
            .filter(shown)
            .filter((c) => nextShown(c) && c.getBoundingClientRect().right > nextShown(c).getBoundingClientRect().left + 0.5)
            .map((c) => c.textContent),
        };
      });
      assert.deepEqual(got, { sideways: 0, offScreen: [], cutSizes: [], cutBadges: [], overlapping: [] });
    });

    test('a name, path, date or filter cut short shows in full on hover; the name keeps its room first', async () => {
      const { page } = session;
      const got = await page.evaluate(() => {
        const cut = (el) => el.scrollWidth > el.clientWidth;
        // What hovering shows: the tooltip of the element or of the nearest one around it.
        const tip = (el) => el.closest('[title]')?.getAttribute('title') ?? null;
        const unreadable = [];
        for (const tr of document.querySelectorAll('#results-body tr.file-row')) {
          for (const el of [...[3, 5, 6, 8].map((i) => tr.children[i - 1])]) {
            if (cut(el) && tip(el) !== el.textContent) unreadable.push(el.textContent);
          }
          // The name's tooltip holds the row's path too, which ends with the name.
          const name = tr.querySelector('.file-name');
          if (cut(name) && !(tip(name) ?? '').includes(name.textContent)) unreadable.push(name.textContent);
        }
        // A select shows its chosen option, which it may cut short.
        const filters = [...document.querySelectorAll('.toolbar select')]
          .filter((sel) => sel.title !== sel.selectedOptions[0].textContent).map((sel) => sel.id);
        return {
          unreadable,
          filters,
          cutNames: [...document.querySelectorAll('#results-body tr.file-row .file-name')].filter(cut).map((e) => e.textContent),
        };
      });
      // The fixture's longest name is 18 characters: it shows whole at both sizes,
      // while the dates give way at 1000 px.
      assert.deepEqual(got, { unreadable: [], filters: [], cutNames: [] });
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

    test('a clicked file leaves the table, its tabs and its counts in view, with the pane open and folded', async () => {
      const { page } = session;
      const measure = () => page.evaluate(() => {
        const pane = document.querySelector('.details-pane').getBoundingClientRect();
        const wrap = document.querySelector('.table-wrap').getBoundingClientRect();
        const name = document.querySelector('#results-head th:nth-child(2)').getBoundingClientRect();
        const ids = ['results-tab', 'recovered-tab', 'group-by-type', 'group-by-directory', 'result-count', 'selected-count'];
        const els = ids.map((id) => document.getElementById(id));
        const covered = (el) => {
          const r = el.getBoundingClientRect();
          const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
          return !hit || !(hit === el || el.contains(hit));
        };
        return {
          // The table's right edge meets the pane's left edge: no blank band between.
          band: Math.round(pane.left - wrap.right),
          nameInView: name.left >= wrap.left - 0.5 && name.right <= pane.left + 0.5,
          covered: ids.filter((id, i) => covered(els[i])),
          overlapping: ids.filter((id, i) => i + 1 < els.length
            && els[i].getBoundingClientRect().right > els[i + 1].getBoundingClientRect().left + 0.5),
          cutTabs: ids.slice(0, 4).filter((id, i) => els[i].scrollWidth > els[i].clientWidth),
        };
      });
      const inView = { nameInView: true, covered: [], overlapping: [], cutTabs: [] };
      await (await rowByName(page, 'old-a.txt')).locator('.file-name').click();
      await page.locator('#preview-content.text-preview pre').waitFor();
      await settled(page);
      await shot(page, `layout-details-open-${width}x${height}.png`);
      const open = await measure();
      assert.deepEqual({ ...open, band: Math.abs(open.band) <= 1 }, { ...inView, band: true }, `open: ${JSON.stringify(open)}`);

      await page.click('#toggle-details');
      await settled(page);
      await shot(page, `layout-details-folded-${width}x${height}.png`);
      const folded = await measure();
      assert.deepEqual({ ...folded, band: folded.band >= 0 && folded.band <= 3 }, { ...inView, band: true }, `folded: ${JSON.stringify(folded)}`);
      // A new window size lays the folded pane out the same way.
      await page.setViewportSize({ width: width + 40, height });
      await settled(page);
      const resized = await measure();
      await page.setViewportSize({ width, height });
      await settled(page);
      assert.deepEqual({ ...resized, band: resized.band >= 0 && resized.band <= 3 }, { ...inView, band: true }, `resized: ${JSON.stringify(resized)}`);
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

    test('the recovered-files table fits its pane and opens at its start', async () => {
      const { page, host, work } = session;
      await page.click('#results-tab');
      await recoverNamed(page, host, work, ['old-a.txt', 'old-b.bin']);
      await settled(page);
      await shot(page, `layout-recovered-${width}x${height}.png`);
      const got = await page.evaluate(() => {
        const wrap = document.querySelector('.table-wrap');
        const right = wrap.getBoundingClientRect().right;
        const cut = (el) => el.scrollWidth > el.clientWidth;
        const row = document.querySelector('#results-body tr.recovered-row');
        return {
          sideways: wrap.scrollWidth - wrap.clientWidth,
          scrolled: wrap.scrollLeft,
          offScreen: [...document.querySelectorAll('#results-head th')].filter((th) => th.getBoundingClientRect().right > right + 0.5)
            .map((th) => th.textContent),
          cutSizes: [...document.querySelectorAll('#results-body tr.recovered-row td:nth-child(4)')].filter(cut).map((td) => td.textContent),
          cutBadges: [...document.querySelectorAll('#results-body tr.recovered-row .pill')].filter(cut).map((p) => p.textContent),
          cutDigests: [...document.querySelectorAll('#results-body tr.recovered-row td:nth-child(6)')].filter(cut).map((td) => td.textContent),
          overlapping: [...document.querySelectorAll('#results-head th'), ...row.children]
            .filter((c) => c.nextElementSibling && c.getBoundingClientRect().right > c.nextElementSibling.getBoundingClientRect().left + 0.5)
            .map((c) => c.textContent),
        };
      });
      assert.deepEqual(got, { sideways: 0, scrolled: 0, offScreen: [], cutSizes: [], cutBadges: [], cutDigests: [], overlapping: [] });
      await page.click('#results-tab');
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
