// How a scan's end shows: a stopped scan lists the candidates its finished stages
// left in its last interim report as the stop is shown; a stop that reaches the back
// end after the scan has ended leaves "Scan complete" as the end, said once; and a
// full scan that follows a quick one leaves the result table where it was.
// The page's progress requests are held in the page until the test lets them go, and
// its clock stands still, so what each poll sees is what the test set up, never a
// matter of timing.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import {
  cspReports, endSession, fixture, makeDeletedFilesImage, missing, openImage, quickScanImage, rightClick, settled,
  startFullScan, startSession, statusMark, waitLongStepRunning, waitStatus,
} from './harness.mjs';

const why = missing('ntfs-basic.img');

// From here on the page's get_scan_progress requests wait in the page until
// `releaseProgress` lets them go (they reach the back end only then), the page's
// clock reads 1,000 ms after the epoch, and the id of each scan the back end
// accepts is kept.
function holdProgress(page) {
  return page.evaluate(() => {
    globalThis.__progressHeld = [];
    globalThis.__scanIds = [];
    const fetchNow = globalThis.fetch.bind(globalThis);
    globalThis.fetch = (url, init) => {
      const body = init && typeof init.body === 'string' ? init.body : '';
      if (!String(url).endsWith('/invoke') || !body.includes('"get_scan_progress"')) return fetchNow(url, init);
      return new Promise((resolve) => globalThis.__progressHeld.push(() => resolve(fetchNow(url, init))));
    };
    globalThis.__onReply = (text, reply) => {
      if (/"start_scan(_prepared)?"/.test(text)) globalThis.__scanIds.push(JSON.parse(reply).value);
    };
    Date.now = () => 1000;
  });
}

async function heldProgressRequests(page) {
  await page.waitForFunction(() => globalThis.__progressHeld.length > 0);
  return page.evaluate(() => globalThis.__scanIds.at(-1));
}

function releaseProgress(page) {
  return page.evaluate(() => {
    const due = globalThis.__progressHeld;
    globalThis.__progressHeld = [];
    for (const go of due) go();
  });
}

// Asks the back end (not through the page) until `ok(reply)` holds.
async function backEndUntil(host, cmd, args, ok) {
  for (;;) {
    const reply = await host.invoke(cmd, args);
    if (reply.ok && ok(reply.value)) return reply.value;
    await new Promise((r) => setTimeout(r, 50));
  }
}

const EVERYTHING = {
  query: null, quality: null, source: null, category: null, directory: null, view_mode: 'type', sort_by: 'name', sort_dir: 'asc',
};

// Waits until the host's log shows a finished call of `cmd` that `match` accepts.
async function callEnded(host, cmd, match) {
  for (;;) {
    if ((await host.calls()).some((c) => c.cmd === cmd && c.end !== undefined && match(c.args))) return;
    await new Promise((r) => setTimeout(r, 50));
  }
}

describe('the end of a scan', { skip: why ?? false }, () => {
  let session, big;

  before(async () => {
    session = await startSession({ width: 1000, height: 680 });
    big = path.join(session.work, 'big.img');
    // 2 TiB sparse: a full scan of it runs for many minutes.
    await makeDeletedFilesImage(big, '2T', 'bigvol', 'Reports', 6, (i) => `q${i}.txt`);
  });

  after(() => endSession(session ?? {}));

  test('the result table stays where it is when a full scan follows a quick one, at every width', async () => {
    const { page, host } = session;
    assert.match(await quickScanImage(page, host, big), /^Scan complete/);
    const sizes = [[900, 680], [1000, 680], [1600, 1000]];
    const tableTops = async () => {
      const tops = {};
      for (const [width, height] of sizes) {
        await page.setViewportSize({ width, height });
        await settled(page);
        tops[`${width}x${height}`] = await page.evaluate(() => document.querySelector('.table-wrap').getBoundingClientRect().top);
      }
      await page.setViewportSize({ width: 1000, height: 680 });
      return tops;
    };
    const quick = await tableTops();
    await startFullScan(page, host);
    await waitLongStepRunning(page);
    const steps = await page.locator('#scan-steps .scan-step').count();
    const full = await tableTops();
    await page.click('#stop-scan');
    await waitStatus(page, /^Scan stopped/);
    assert.equal(steps, 4);
    assert.deepEqual(full, quick);
  });

  test('a stop shows the candidates the stopped scan holds, not only after a filter changes', async () => {
    const { page, host } = session;
    // A quick scan of ntfs-basic.img is shown; the 2 TiB image is then selected
    // through its context menu, and the full scan runs on it, starting with an empty
    // list.
    assert.match(await quickScanImage(page, host, fixture('ntfs-basic.img')), /^Scan complete/);
    const other = page.locator('#volume-list .volume-item', { has: page.locator('.drive', { hasText: /^big\.img @ 0x0$/ }) });
    await rightClick(page, other);
    await page.locator('#context-menu.visible').waitFor();
    await page.keyboard.press('Escape');
    await holdProgress(page);
    await startFullScan(page, host);
    const scanId = await heldProgressRequests(page);
    // The metadata step has stored its interim report; then the scan is stopped and
    // has ended before the page hears of it at all.
    await backEndUntil(host, 'list_scan_results_page', { scanId, filter: EVERYTHING, offset: 0, limit: 1 }, (p) => p.total >= 3);
    await page.click('#stop-scan');
    await backEndUntil(host, 'get_scan_progress', { scanId }, (p) => p.stage === 'Cancelled');
    const held = await host.invoke('list_scan_results_page', { scanId, filter: EVERYTHING, offset: 0, limit: 800 });
    const names = held.value.results.map((f) => f.name).sort();
    for (const n of ['q0.txt', 'q2.txt', 'q4.txt']) assert.ok(names.includes(n), names.join());
    assert.equal(await page.locator('#results-body tr.file-row, #results-body tr.directory-row').count(), 0);

    const mark = await statusMark(page);
    await releaseProgress(page);
    await waitStatus(page, /^Scan stopped/, mark);
    // Shown with the stop: the folder of the deleted files, counting what the back end holds.
    const tree = await page.$$eval('#category-nav .directory-tree-item',
      (bs) => bs.map((b) => [b.dataset.directory, Number(b.querySelector('.category-count').textContent)]));
    assert.deepEqual(tree.find(([p]) => p === '\\Reports'), ['\\Reports', names.length], JSON.stringify(tree));
    await page.locator('#results-body tr.directory-row', { has: page.locator('.file-name', { hasText: /^Reports$/ }) }).waitFor();
    assert.deepEqual(session.errors, []);
  });

  test('a stop that reaches the back end after the scan ended leaves "Scan complete", said once', async () => {
    const { page, host } = session;
    // The progress requests are still held from the last test.
    assert.match(await openImage(page, host, fixture('ntfs-basic.img')), /^Found 1 volumes/);
    await page.click('#drive-grid .drive-tile.selected');
    const scanId = await heldProgressRequests(page);
    const ended = await backEndUntil(host, 'get_scan_progress', { scanId }, (p) => p.stage === 'Completed' && p.message === 'Scan complete');
    // The page has not seen the end yet: Stop is still offered, and taken.
    await page.click('#stop-scan');
    await waitStatus(page, 'Stopping scan...');
    await callEnded(host, 'stop_scan', (args) => args.scanId === scanId);
    assert.deepEqual((await host.invoke('get_scan_progress', { scanId })).value, ended, 'the stop changed nothing');

    const mark = await statusMark(page);
    await releaseProgress(page);
    const status = await waitStatus(page, /^Scan complete/, mark);
    assert.equal(status, `Scan complete: found ${ended.discovered_files} deleted candidates`);
    // Nothing follows it: the scan is no longer followed.
    assert.equal(await page.evaluate(() => globalThis.__progressHeld.length), 0);
    assert.equal(await page.locator('#stop-scan').isDisabled(), true);
    assert.equal(await page.locator('#status .status-message').textContent(), status);
    assert.deepEqual(session.errors, []);
    assert.deepEqual(await cspReports(page), []);
  });
});
