// What the page shows at the window sizes from the narrowest it allows up, with the
// details pane open and folded: every column of the result table that shows is wide
// enough to read, its header with it, or gone whole with its header, and a row's
// full path stays one hover away; and every text the page cuts short with an
// ellipsis, anywhere on the page (the sidebar's volumes, the status and steps, the
// table, the details pane and its badge, the recovered files, the home view), shows
// whole on hover (a name of 255 characters beside its quality badge too). A table
// that scrolls sideways shows its last columns whole at its end, dates of any digits
// among them.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  endSession, fixture, makeNtfsImage, missing, openImage, quickScanImage, recoverNamed, rowByName, run, settled, shot,
  startSession,
} from './harness.mjs';

const why = missing('ntfs-basic.img', 'fat32.img', 'page-names.img');

// The narrowest a column of the table may be while it shows: the padding of its
// cell and some three characters with the ellipsis after them.
const MIN_COLUMN_PX = 44;

// The columns of the scan table: for each header, its width and whether it shows,
// and the columns whose cells do not follow their header (a cell that shows under a
// hidden header, or is hidden under a shown one) or are narrower than `min`.
function columnReport(page, min) {
  return page.evaluate((least) => {
    const shown = (el) => el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden';
    const heads = [...document.querySelectorAll('#results-head th')];
    const rows = [...document.querySelectorAll('#results-body tr.file-row, #results-body tr.directory-row')];
    const name = (i) => heads[i].textContent.trim() || `column ${i + 1}`;
    const narrow = [];
    const mismatched = [];
    heads.forEach((th, i) => {
      const headShown = shown(th);
      if (headShown && i > 0 && th.getBoundingClientRect().width < least) narrow.push(`${name(i)} header ${th.getBoundingClientRect().width}`);
      for (const tr of rows) {
        const td = tr.children[i];
        if (shown(td) !== headShown) mismatched.push(name(i));
        else if (headShown && i > 0 && td.getBoundingClientRect().width < least) narrow.push(`${name(i)} cell ${td.getBoundingClientRect().width}`);
      }
    });
    // A row's full path: in its Path cell when that shows, else in its name's tooltip.
    const pathCol = heads.findIndex((th) => th.textContent.trim() === 'Path');
    const pathOutOfReach = rows.filter((tr) => {
      const full = tr.children[pathCol].getAttribute('title');
      if (shown(tr.children[pathCol])) return false;
      return !(tr.querySelector('.file-name').closest('[title]')?.getAttribute('title') ?? '').includes(full);
    }).map((tr) => tr.querySelector('.file-name').textContent);
    return {
      rows: rows.length,
      pathShown: shown(heads[pathCol]),
      narrow: [...new Set(narrow)],
      mismatched: [...new Set(mismatched)],
      pathOutOfReach,
    };
  }, min);
}

// Every element on screen whose text an ellipsis cuts short, with what hovering it
// shows (the tooltip of the element or of the nearest one around it); those whose
// tooltip does not hold their whole text are returned.
function cutWithoutTooltip(page) {
  return page.evaluate(() => {
    const out = [];
    for (const el of document.querySelectorAll('body *')) {
      if (el.getClientRects().length === 0) continue;
      const style = getComputedStyle(el);
      if (style.textOverflow !== 'ellipsis' || style.visibility === 'hidden') continue;
      if (!(el.scrollWidth > el.clientWidth)) continue;
      const text = el.textContent.trim();
      if (!text) continue;
      const tip = el.closest('[title]')?.getAttribute('title') ?? '';
      if (!tip.includes(text)) out.push(`${el.id ? `#${el.id}` : el.className || el.tagName}: "${text}" (tooltip "${tip}")`);
    }
    return out;
  });
}

// The table scrolled fully right: whether it scrolls sideways, and the cells of its
// last columns (header and rows) that are cut: by their ellipsis, by the edge of the
// scrolled table, or under the folded details pane's rail or its shadow.
function lastColumnsCut(page) {
  return page.evaluate(() => {
    const wrap = document.querySelector('.table-wrap');
    wrap.scrollLeft = wrap.scrollWidth;
    const heads = [...document.querySelectorAll('#results-head th')];
    const rows = [...document.querySelectorAll('#results-body tr.file-row')];
    const wanted = ['Size', 'Created', 'Modified', 'Quality', 'Source'];
    const cut = [];
    const right = wrap.getBoundingClientRect().right;
    // Where the folded pane begins to cover the table: its rail, or its shadow
    // cast to the left of it (offset, blur and spread).
    const rail = document.querySelector('.details-rail');
    let railLeft = rail.getClientRects().length ? rail.getBoundingClientRect().left : Infinity;
    const shadow = getComputedStyle(document.querySelector('.details-pane')).boxShadow;
    if (railLeft !== Infinity && shadow !== 'none') {
      const [x, , blur = 0, spread = 0] = shadow.replace(/rgba?\([^)]*\)/g, '').trim().split(/\s+/).map(parseFloat);
      railLeft += Math.min(0, x - blur - spread);
    }
    heads.forEach((th, i) => {
      if (!wanted.includes(th.textContent)) return;
      for (const cell of [th, ...rows.map((tr) => tr.children[i])]) {
        const box = cell.getBoundingClientRect();
        // Cut by its ellipsis, by the edge of the scrolled table, or under the rail or its shadow.
        if (cell.scrollWidth > cell.clientWidth || box.right > right + 0.5 || box.right > railLeft + 0.5) {
          cut.push(`${th.textContent}: "${cell.textContent}"`);
        }
      }
    });
    return { scrolls: wrap.scrollWidth > wrap.clientWidth, cut: [...new Set(cut)] };
  });
}

for (const [width, height] of [[900, 680], [1000, 680], [1280, 800], [1600, 1000]]) {
  describe(`the page at ${width} x ${height}`, { skip: why ?? false }, () => {
    let session;
    const size = `${width}x${height}`;

    before(async () => {
      session = await startSession({ width, height });
      const { page, host } = session;
      // The FAT image's volume carries a long note in the sidebar.
      assert.match(await openImage(page, host, fixture('fat32.img')), /^Found 1 volumes in the image/);
      assert.match(await quickScanImage(page, host, fixture('ntfs-basic.img')), /^Scan complete/);
      await page.click('#group-by-type');
      await page.waitForSelector('#results-body tr.file-row');
      await settled(page);
    });

    after(() => endSession(session ?? {}));

    test('every column shows at a readable width with its header, or goes whole with it; the path is a hover away', async () => {
      const { page } = session;
      const want = { narrow: [], mismatched: [], pathOutOfReach: [] };
      const report = async (label) => {
        const got = await columnReport(page, MIN_COLUMN_PX);
        assert.ok(got.rows > 0, `${label}: the table holds rows`);
        assert.deepEqual({ narrow: got.narrow, mismatched: got.mismatched, pathOutOfReach: got.pathOutOfReach }, want, label);
        return got;
      };
      await report('no file open');
      await (await rowByName(page, 'old-a.txt')).locator('.file-name').click();
      await page.locator('#preview-content.text-preview pre').waitFor();
      await settled(page);
      await shot(page, `fit-open-${size}.png`);
      await report('details pane open');
      await page.click('#toggle-details');
      await settled(page);
      await shot(page, `fit-folded-${size}.png`);
      await report('details pane folded');
      // The folder view's rows follow the same columns.
      await page.click('#group-by-directory');
      await page.waitForSelector('#results-body tr.directory-row');
      await settled(page);
      await report('folder rows');
      await page.click('#group-by-type');
      await page.waitForSelector('#results-body tr.file-row');
      await settled(page);
    });

    test('the menus read their choice whole; a table that scrolls sideways shows its last columns whole beside the folded pane', async () => {
      const { page } = session;
      // A menu's chosen text, measured in the menu's font, with its padding, border
      // and the room its arrow takes (24 px in chromium).
      const menus = await page.evaluate(() => {
        const ctx = document.createElement('canvas').getContext('2d');
        return ['quality-filter', 'source-filter', 'sort-by'].map((id) => {
          const el = document.getElementById(id);
          const style = getComputedStyle(el);
          ctx.font = style.font;
          const chrome = parseFloat(style.paddingLeft) + parseFloat(style.paddingRight)
            + parseFloat(style.borderLeftWidth) + parseFloat(style.borderRightWidth) + 24;
          const text = el.selectedOptions[0].textContent;
          return { id, text, cut: ctx.measureText(text).width + chrome > el.getBoundingClientRect().width };
        }).filter((m) => m.cut);
      });
      assert.deepEqual(menus, [], 'menus cut short');

      // The last columns, scrolled fully right, with the details pane open and folded.
      await (await rowByName(page, 'old-a.txt')).locator('.file-name').click();
      await page.locator('#preview-content.text-preview pre').waitFor();
      await settled(page);
      await page.click('#toggle-details');
      await settled(page);
      const folded = await lastColumnsCut(page);
      await shot(page, `fit-scrolled-right-${size}.png`);
      // A table that fits its pane gives its columns the room there is; one that
      // scrolls sideways anyway shows them whole at its end.
      if (folded.scrolls) assert.deepEqual(folded.cut, [], 'folded pane, scrolled fully right');
      await page.click('#toggle-details');
      await settled(page);
      const open = await lastColumnsCut(page);
      if (open.scrolls) assert.deepEqual(open.cut, [], 'open pane, scrolled fully right');
      // Left as the test before left it: folded, scrolled back.
      await page.click('#toggle-details');
      await page.evaluate(() => { document.querySelector('.table-wrap').scrollLeft = 0; });
      await settled(page);
    });

    test('every text cut short by an ellipsis shows whole on hover, in every view', async () => {
      const { page, host, work } = session;
      const found = {};
      const walk = async (label) => {
        await settled(page);
        found[label] = await cutWithoutTooltip(page);
      };
      await walk('results');
      await (await rowByName(page, 'deleted-sunset.jpg')).locator('.file-name').click();
      await page.locator('#details .detail-head .pill').waitFor();
      await walk('details open');
      await page.click('#toggle-details');
      await walk('details folded');

      await recoverNamed(page, host, work, ['old-a.txt', 'old-b.bin']);
      await walk('recovered files');
      await page.click('#results-tab');

      await page.click('#back-to-home');
      await walk('home');
      await shot(page, `fit-home-${size}.png`);

      // A name of 255 characters wraps in the details pane beside its quality badge.
      assert.match(await quickScanImage(page, host, fixture('page-names.img')), /^Scan complete/);
      await page.click('#group-by-type');
      await (await rowByName(page, 'long-nnnn')).locator('.file-name').click();
      await page.locator('#details .detail-head .pill').waitFor();
      await walk('long name');
      await shot(page, `fit-long-name-${size}.png`);
      assert.deepEqual(found, {
        results: [], 'details open': [], 'details folded': [], 'recovered files': [], home: [], 'long name': [],
      });
    });
  });
}

// Dates whose digits are wide in the page's proportional font (4, 3 and 0 are the
// widest in Inter; 4444 is the widest year the format shows), beside others: a date
// column must show each of them whole, not only dates whose digits happen to be
// narrow. Each deleted file is created at one of them and modified at the next.
const WIDE_DATES = [
  '4444-04-24 04:44', '2044-04-24 04:44', '2033-03-30 03:34', '2008-08-28 08:08', '2000-10-20 00:00',
  '2026-12-14 22:09', '1999-09-29 09:59', '2011-11-11 11:11',
];

// The 8 little-endian bytes of the FILETIME of `ms`.
function filetimeHex(ms) {
  const b = Buffer.alloc(8);
  b.writeBigUInt64LE((BigInt(ms) + 11644473600000n) * 10000n);
  return b.toString('hex');
}

for (const [width, height] of [[900, 680], [1000, 680]]) {
  describe(`dates of wide digits at ${width} x ${height}`, { skip: missing() ?? false }, () => {
    let session;

    before(async () => {
      session = await startSession({ width, height });
      const { page, host, work } = session;
      const image = path.join(work, 'wide-dates.img');
      await makeNtfsImage(image, '16M', 'widedates', async (mnt) => {
        const files = WIDE_DATES.map((_, i) => path.join(mnt, `dated-${i}.txt`));
        files.forEach((file, i) => {
          fs.writeFileSync(file, `dated ${i}\n`.repeat(400));
          const modified = new Date(`${WIDE_DATES[(i + 1) % WIDE_DATES.length]}Z`);
          fs.utimesSync(file, modified, modified);
          // ntfs-3g keeps the creation time in this attribute; node has no call for it.
          run('python3', ['-c', 'import os, sys; os.setxattr(sys.argv[1], "system.ntfs_crtime", bytes.fromhex(sys.argv[2]))',
            file, filetimeHex(Date.parse(`${WIDE_DATES[i]}Z`))]);
        });
        for (const file of files) fs.unlinkSync(file);
      });
      assert.match(await quickScanImage(page, host, image), /^Scan complete/);
      await page.click('#group-by-type');
      await page.waitForSelector('#results-body tr.file-row');
      await (await rowByName(page, 'dated-0.txt')).locator('.file-name').click();
      await page.locator('#preview-content.text-preview pre').waitFor();
      await settled(page);
    });

    after(() => endSession(session ?? {}));

    test('a table that scrolls sideways shows every date whole at its end, whatever its digits', async () => {
      const { page } = session;
      const shown = await page.evaluate(() => {
        const heads = [...document.querySelectorAll('#results-head th')].map((th) => th.textContent);
        const rows = [...document.querySelectorAll('#results-body tr.file-row')]
          .filter((tr) => tr.querySelector('.file-name').textContent.startsWith('dated-'));
        return ['Created', 'Modified'].flatMap((h) => rows.map((tr) => tr.children[heads.indexOf(h)].textContent));
      });
      assert.deepEqual([...new Set(shown)].sort(), [...WIDE_DATES].sort(), 'the dates the rows show');
      for (const pane of ['folded', 'open']) {
        await page.click('#toggle-details');
        await settled(page);
        const got = await lastColumnsCut(page);
        if (pane === 'folded') await shot(page, `fit-wide-dates-${width}x${height}.png`);
        assert.ok(got.scrolls, `${pane} pane: the table scrolls sideways at this size`);
        assert.deepEqual(got.cut, [], `${pane} pane, scrolled fully right`);
      }
    });
  });
}
