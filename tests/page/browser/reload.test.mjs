// A page loaded anew after the last one's process ended comes back where the user was,
// from what the window held for it. The first page runs against the real back end and
// hands what it holds to a stand-in for the window; it is closed while its recovery's
// answer is held back, as a page whose process died; the second page is told it was
// loaded anew with what the first one held, and the recoveries are the back end's own.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  LONG, endSession, fixture, launchBrowser, missing, openPage, quickScanImage, recoverNamed, rowNames, rowsDrawn,
  startHost, tempDir, waitDialog,
} from './harness.mjs';

const IMAGE = 'ntfs-basic.img';
const why = missing(IMAGE);

// The window's own calls: the page's holds are kept in globalThis.__held, and a
// restart is answered with `restart` (null: the page was not loaded anew).
function windowStandIn(restart) {
  return `globalThis.__held = null;
globalThis.__vantroveShellCall = (text) => {
  const call = JSON.parse(text);
  if (call.cmd === 'page_hold') { globalThis.__held = call.args.state; return '{"ok":true,"value":null}'; }
  if (call.cmd === 'page_restart') return JSON.stringify({ ok: true, value: ${JSON.stringify(restart)} });
  if (call.cmd === 'page_dialog_answer') return '{"ok":true,"value":null}';
  return undefined;
};`;
}

// What the user sees of where they were.
function where(page) {
  return page.evaluate(() => {
    const q = (s) => [...document.querySelectorAll(s)];
    return {
      // The images and partitions brought in; the system's own volumes are listed anew
      // (and another test of a parallel run may mount one meanwhile).
      sources: q('#volume-list .volume-item.image, #volume-list .volume-item.lost').map((b) => b.dataset.volumeId),
      selected: document.querySelector('#volume-list .volume-item.selected')?.dataset.volumeId ?? null,
      home: document.body.classList.contains('home-view'),
      byType: document.getElementById('group-by-type').classList.contains('active'),
      sortBy: document.getElementById('sort-by').value,
      sortDir: document.getElementById('sort-dir').getAttribute('aria-label') ?? document.getElementById('sort-dir').title,
      count: document.getElementById('result-count').textContent,
      ticked: q('#results-body tr.file-row input[type=checkbox]:checked').map((b) => b.closest('tr').dataset.fileId),
    };
  });
}

describe('a page loaded anew', { skip: why ?? false }, () => {
  let host, browser, dataDir, work;

  before(async () => {
    dataDir = tempDir('data');
    work = tempDir('work');
    host = await startHost(dataDir);
    browser = await launchBrowser();
  });

  after(async () => {
    await endSession({ browser, host, dataDir, work });
  });

  test('comes back with its sources, scan, view and ticks, and tells a recovery that ended meanwhile', async () => {
    const first = await openPage(browser, host, { width: 1000, height: 680, shell: windowStandIn(null) });
    const page = first.page;
    // Sorted before the scan (the controls are hidden on the home view), so that the
    // rows come in that order and no later listing redraws them.
    await page.evaluate(() => {
      const sortBy = document.getElementById('sort-by');
      sortBy.value = 'size';
      sortBy.dispatchEvent(new Event('change'));
      document.getElementById('sort-dir').click();
    });
    assert.match(await quickScanImage(page, host, fixture(IMAGE)), /^Scan complete/);
    // The folder view's root holds no file of this image: file rows are the type view's.
    await page.click('#group-by-type');
    await page.waitForSelector('#results-body tr.file-row');
    await rowsDrawn(page);
    const names = await rowNames(page);
    assert.ok(names.length >= 4, names.join(', '));
    // One recovery answered to this page, then back to the results.
    await recoverNamed(page, host, work, [names[0]]);
    await page.click('#results-tab');
    await rowsDrawn(page);
    const shown = await rowNames(page);
    assert.deepEqual(shown, names);
    const ticked = shown.slice(0, 2);
    for (const name of ticked) {
      await page.locator('#results-body tr.file-row', { has: page.locator('.file-name', { hasText: name }) })
        .first().locator('input[type="checkbox"]').check();
    }
    // A second recovery runs in the back end, its answer held back; the page closes
    // before it could hear it.
    await host.control('hold');
    const target = fs.mkdtempSync(path.join(work, 'meanwhile-'));
    await page.click('#recover');
    await waitDialog(host, 'dialog_open');
    await host.answer(target);
    await page.waitForFunction(() => globalThis.__held?.pendingRecovery?.running === true, null, { timeout: LONG });
    await page.waitForFunction(() => globalThis.__held?.sortBy === 'size' && globalThis.__held?.selection?.length === 2, null, { timeout: LONG });
    // The recovery's body has run once the host logs its end (its reply is held).
    for (const end = Date.now() + LONG; ;) {
      const call = (await host.calls()).find((c) => c.cmd === 'recover_selected_files' && c.end !== undefined && c.args.outputDir === target);
      if (call) break;
      if (Date.now() > end) throw new Error('the recovery never ended');
      await new Promise((r) => setTimeout(r, 50));
    }
    const before = await where(page);
    const held = await page.evaluate(() => globalThis.__held);
    assert.deepEqual(first.errors, []);
    await first.context.close();
    await host.control('release-all');
    assert.equal(fs.readdirSync(target).length, 2, 'the recovery ran to its end in the back end');

    const notice = 'The page stopped unexpectedly and was reloaded.';
    const second = await openPage(browser, host, {
      width: 1000, height: 680, shell: windowStandIn({ notice, scan: null, page: held, dialogs: 0 }), ready: 'Recovered 2 files',
    });
    const again = second.page;
    // The recovery that ended meanwhile is told (the page was ready on it), and the
    // recovered files are listed.
    await again.waitForFunction(() => document.querySelectorAll('#results-body tr.recovered-row').length === 3, null, { timeout: LONG });
    assert.equal(await again.locator('#page-notice .page-notice-text').textContent(), notice);
    // The results tab is where the user left it; the files just recovered are no
    // longer ticked.
    await again.click('#results-tab');
    await rowsDrawn(again);
    const back = await where(again);
    assert.equal(before.sources.length, 1, JSON.stringify(before.sources));
    assert.equal(before.sortDir, 'Descending');
    assert.deepEqual({ ...back, ticked: [] }, { ...before, ticked: [] });
    assert.deepEqual(back.ticked, []);
    assert.deepEqual(await rowNames(again), shown);
    assert.ok(back.sources.includes(`image:${fixture(IMAGE)}:0`), JSON.stringify(back.sources));
    assert.deepEqual(second.errors, []);
    await second.context.close();
  });
});
