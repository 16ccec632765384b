// The page keeps still where a user aims, at the window's own size (1000 x 680):
// the action buttons stay where they were when a scan starts, so a click aimed at
// Stop Scan lands on it; the details pane's fold button stays in view however far
// the preview is scrolled; the recovered files open at their top, newest first,
// and the scan results come back where they were left; and the home page's status
// line drops what it said of the results once the user goes back to the disk list.
// Replies are held back through the host, never waited for by time.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  endSession, fixture, heldReplies, missing, quickScanImage, rowByName, settled, startSession, statusMark, statusText,
  waitDialog, waitStatus,
} from './harness.mjs';

const why = missing('ntfs-basic.img', 'ntfs-features.img');

// Where each button of the action row is, rounded to whole pixels.
function actionBoxes(page) {
  return page.evaluate(() => Object.fromEntries(['back-to-home', 'start-scan', 'recover', 'stop-scan'].map((id) => {
    const r = document.getElementById(id).getBoundingClientRect();
    return [id, [r.left, r.top, r.width, r.height].map(Math.round)];
  })));
}

describe('the page keeps still where a user aims', { skip: why ?? false }, () => {
  let session;

  before(async () => {
    session = await startSession({ width: 1000, height: 680 });
  });

  after(() => endSession(session ?? {}));

  test('the action buttons stay where they were when a scan starts and ends', async () => {
    const { page, host } = session;
    assert.match(await quickScanImage(page, host, fixture('ntfs-basic.img')), /^Scan complete/);
    assert.equal(await page.locator('#deep-scan').isVisible(), true, 'a full scan is offered after a quick one');
    await settled(page);
    const idle = await actionBoxes(page);

    // The start's reply goes through; the first progress reply is held, so the page
    // shows the scan running for as long as the test looks.
    await host.control('hold');
    let running;
    let stopHit;
    const mark = await statusMark(page);
    try {
      await page.click('#start-scan');
      await heldReplies(host, 1);
      await host.control('release-one');
      await page.waitForFunction(() => document.body.classList.contains('scanning'));
      await heldReplies(host, 1);
      await settled(page);
      assert.equal(await page.locator('#deep-scan').isVisible(), false, 'no full scan is offered while one runs');
      assert.equal(await page.locator('#start-scan .scan-button-label').textContent(), 'Scanning');
      running = await actionBoxes(page);
      // What a click where Stop Scan was before the scan reaches.
      const [x, y, w, h] = idle['stop-scan'];
      stopHit = await page.evaluate(([cx, cy]) => document.elementFromPoint(cx, cy)?.closest('button')?.id ?? null,
        [x + w / 2, y + h / 2]);
    } finally {
      await host.control('release-all');
      await waitStatus(page, /^Scan complete/, mark);
    }
    assert.deepEqual(running, idle, 'while the scan runs');
    assert.equal(stopHit, 'stop-scan');
    await settled(page);
    assert.deepEqual(await actionBoxes(page), idle, 'after the scan');
  });

  test('the fold button of the details pane stays in view while the preview scrolls', async () => {
    const { page } = session;
    await page.click('#group-by-type');
    await (await rowByName(page, 'old-a.txt')).locator('.file-name').click();
    await page.locator('#preview-content.text-preview pre').waitFor();
    await settled(page);
    const got = await page.evaluate(() => {
      const pane = document.querySelector('.details-pane');
      const scrolls = pane.scrollHeight > pane.clientHeight;
      pane.scrollTop = pane.scrollHeight;
      const box = pane.getBoundingClientRect();
      const r = document.getElementById('toggle-details').getBoundingClientRect();
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      return {
        scrolls,
        scrolled: pane.scrollTop > 0,
        inPane: r.top >= box.top && r.bottom <= box.bottom && r.left >= box.left && r.right <= box.right,
        reachable: hit?.closest('button')?.id ?? null,
      };
    });
    assert.deepEqual(got, { scrolls: true, scrolled: true, inPane: true, reachable: 'toggle-details' });
    await page.click('#toggle-details');
    assert.equal(await page.evaluate(() => document.body.classList.contains('details-collapsed')), true);
    await page.click('#toggle-details');
    await settled(page);
  });

  test('the recovered files open at their top; the scan results come back where they were left', async () => {
    const { page, host, work } = session;
    assert.match(await quickScanImage(page, host, fixture('ntfs-features.img')), /^Scan complete/);
    // Enough files for the recovered-files table to be taller than its view. The scan
    // ends in the folder view, whose root holds files too, and the page may be drawn
    // again at any time (file icons arriving): the boxes are ticked in the task that
    // finds the type view's page drawn whole.
    await page.click('#group-by-type');
    const ticked = await (await page.waitForFunction(() => {
      const body = document.getElementById('results-body');
      if (!body.querySelector('tr.group-row') || body.hasAttribute('aria-busy')) return false;
      const boxes = [...body.querySelectorAll('tr.file-row input[type="checkbox"]:not(:disabled)')].slice(0, 30);
      if (boxes.length < 30) return false;
      for (const box of boxes) {
        box.checked = true;
        box.dispatchEvent(new Event('change', { bubbles: true }));
      }
      return boxes.length;
    })).jsonValue();
    assert.equal(ticked, 30);
    assert.equal(await page.evaluate(() => document.getElementById('selected-count').textContent), '30 selected');
    const left = await page.evaluate(() => {
      const wrap = document.querySelector('.table-wrap');
      wrap.scrollTop = wrap.scrollHeight;
      return wrap.scrollTop;
    });
    assert.ok(left > 0, 'the result table scrolls');

    const target = fs.mkdtempSync(path.join(work, 'recovered-'));
    await page.click('#recover');
    await waitDialog(host, 'dialog_open');
    await host.answer(target);
    await waitStatus(page, /^Recovered \d+ files$/);
    await page.waitForSelector('#results-body tr.recovered-row');
    const recovered = await page.evaluate(() => {
      const wrap = document.querySelector('.table-wrap');
      return { scrolls: wrap.scrollHeight > wrap.clientHeight, top: wrap.scrollTop };
    });
    assert.deepEqual(recovered, { scrolls: true, top: 0 });

    await page.click('#results-tab');
    await page.waitForFunction(() => !document.getElementById('results-body').hasAttribute('aria-busy'));
    assert.equal(await page.evaluate(() => document.querySelector('.table-wrap').scrollTop), left);
  });

  test('back at the disk list, the status line no longer speaks of the results', async () => {
    const { page } = session;
    assert.match(await statusText(page), /^Recovered \d+ files$/);
    await page.click('#back-to-home');
    assert.match(await statusText(page), /^Detected \d+ volumes$/);
    assert.equal(await page.evaluate(() => document.getElementById('status').classList.contains('error')), false);
  });
});
