// Races and failures the page must get right: the scan a recovery or an export
// belongs to is the one shown when the user clicked, whatever is shown when the
// dialog answers; a refused start keeps the shown scan's volume; a refresh that fails
// says so and ends the loading state; a reply overtaken by a new scan is not drawn.
// Dialog answers and replies are held back through the host; a failing back end is a
// host process restarted on the same port, which knows none of the old scans.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  LONG, endSession, fixture, makeDeletedFilesImage, missing, quickScanImage, readManifest, rightClick, rowByName, sha256File,
  startFullScan, startHost, startSession, waitDialog, waitStatus,
} from './harness.mjs';

const why = missing('ntfs-basic.img');

async function loadSessionNamed(page, title) {
  if (!(await page.evaluate(() => document.body.classList.contains('home-view')))) await page.click('#back-to-home');
  await page.click('#open-sessions');
  const item = page.locator('#session-content .session-item', { has: page.locator('.session-title-text', { hasText: title }) });
  // Newest first: the latest session of that image.
  await item.first().locator('[data-session-load]').click();
  await waitStatus(page, /^Saved session loaded/);
}

async function selectWithoutScanning(page, label) {
  const item = page.locator('#volume-list .volume-item', { has: page.locator('.drive', { hasText: label }) });
  await rightClick(page, item);
  await page.locator('#context-menu.visible').waitFor();
  await page.keyboard.press('Escape');
}

function lastCall(calls, cmd) {
  return [...calls].reverse().find((c) => c.cmd === cmd);
}

describe('page faults', { skip: why ?? false }, () => {
  let host, browser, page, dataDir, work, second;
  const sessionIds = {};

  // A host restarted where the page is: the page's next call reaches a process that
  // holds only what `prepare` gives it.
  async function restartHost(prepare = async () => {}) {
    const { port } = host;
    await host.stop();
    host = await startHost(dataDir, port);
    await prepare(host);
  }

  before(async () => {
    ({ dataDir, work, host, browser, page } = await startSession());
    second = path.join(work, 'second.img');
    await makeDeletedFilesImage(second, '16M', 'second', '', 4, (i) => `other-${i}.txt`);
    // Two saved sessions, then the live quick scan of ntfs-basic.img shown.
    assert.match(await quickScanImage(page, host, second), /^Scan complete/);
    assert.match(await quickScanImage(page, host, fixture('ntfs-basic.img')), /^Scan complete/);
    for (const s of await host.invoke('list_saved_sessions', {}).then((r) => r.value)) sessionIds[s.label.split('.')[0].replace('ntfs-', '')] = s.id;
    assert.ok(sessionIds.basic && sessionIds.second, JSON.stringify(sessionIds));
  });

  after(() => endSession({ browser, host, dataDir, work }));

  test('a recovery answered after a session load recovers from the scan it was asked for', async () => {
    const liveScanId = lastCall(await host.calls(), 'list_scan_results_page').args.scanId;
    await page.click('#group-by-type');
    const wanted = ['draft-deleted.txt', 'old-a.txt'];
    for (const name of wanted) await (await rowByName(page, name)).locator('input[type="checkbox"]').check();
    await page.click('#recover');
    await waitDialog(host, 'dialog_open');
    await loadSessionNamed(page, /^second\.img/);
    const out = path.join(work, 'recovered-1');
    fs.mkdirSync(out);
    await host.answer(out);
    assert.equal(await waitStatus(page, /^Recovered|^Failed/), 'Recovered 2 files');
    assert.equal(lastCall(await host.calls(), 'recover_selected_files').args.scanId, liveScanId);
    const manifest = readManifest('ntfs-basic.img');
    const byName = new Map([...manifest].map(([p, e]) => [path.posix.basename(p), e]));
    for (const name of wanted) assert.equal(sha256File(path.join(out, name)), byName.get(name).sha256, name);
  });

  test('an export answered after a session load writes the scan it was asked for', async () => {
    // Shown now: the session of second.img.
    await page.click('#results-tab');
    await page.click('#export-report');
    await waitDialog(host, 'dialog_save');
    await loadSessionNamed(page, /^ntfs-basic/);
    await host.answer(path.join(work, 'second.json'));
    await waitStatus(page, /^Report exported|^Failed to export report/);
    assert.equal(lastCall(await host.calls(), 'export_scan_report').args.scanId, sessionIds.second);
  });

  test('a refused start keeps the shown scan, its volume, options and progress', async () => {
    // A live quick scan of ntfs-basic.img, shown and complete: a full scan is offered.
    assert.match(await quickScanImage(page, host, fixture('ntfs-basic.img')), /^Scan complete/);
    const liveScanId = lastCall(await host.calls(), 'get_scan_progress').args.scanId;
    assert.equal(await page.locator('#deep-scan').isVisible(), true);
    // The back end goes away; the start of a scan of another volume is refused.
    await selectWithoutScanning(page, /^second\.img @ 0x0$/);
    await host.stop();
    await page.click('#start-scan');
    await page.waitForFunction(() => document.getElementById('status').classList.contains('error'));
    assert.equal(await page.locator('#deep-scan').isVisible(), true, 'the shown scan is still a completed quick scan');
    assert.equal(await page.locator('#stop-scan').isDisabled(), true);

    // A new back end holding the shown scan's report under the shown scan's id.
    await restartHost(async (h) => {
      const folder = path.join(dataDir, 'vantrove', 'sessions');
      const report = JSON.parse(fs.readFileSync(path.join(folder, `${sessionIds.basic}.json`), 'utf8'));
      fs.writeFileSync(path.join(folder, `${liveScanId}.json`), JSON.stringify({ ...report, id: liveScanId }));
      assert.equal((await h.invoke('load_session', { sessionId: liveScanId })).value, liveScanId);
    });
    await page.click('#group-by-type');
    await page.waitForSelector('#results-body tr.file-row');
    const shown = await page.locator('#results-body tr.file-row').count();
    // The shown scan's own volume selected again: a full scan continues it and keeps
    // its candidates on screen until it finds its own.
    await selectWithoutScanning(page, /^ntfs-basic\.img @ 0x0$/);
    await host.control('hold');
    await startFullScan(page, host);
    await waitForHeld(host, 1);
    assert.equal(await page.locator('#results-body tr.file-row').count(), shown);
    await host.control('release-all');
    await waitStatus(page, /^Scan complete/);
    fs.rmSync(path.join(dataDir, 'vantrove', 'sessions', `${liveScanId}.json`));
  });

  test('a refresh that fails says so and ends the directory loading state', async () => {
    // Shown: the session of ntfs-basic.img at its root, in a host that holds it; then
    // a new host that does not.
    await loadSessionNamed(page, /^ntfs-basic/);
    await page.waitForSelector('#results-body tr.directory-row');
    await restartHost();
    const rowsBefore = await page.locator('#results-body tr').count();
    await page.fill('#query', 'old');
    await waitStatus(page, /^Failed to load results: Scan result not found: scan-/);
    assert.equal(await page.locator('#results-body tr').count(), rowsBefore, 'the shown rows stay');
    await page.fill('#query', '');
    await waitStatus(page, /^Failed to load results/);

    await page.locator('#results-body tr.directory-row', { has: page.locator('.file-name', { hasText: /^Archive$/ }) }).click();
    await page.waitForFunction(() => !/Loading directory/.test(document.getElementById('results-body').textContent), null, { timeout: LONG });
    assert.match(await page.locator('#status .status-message').textContent(), /^Failed to load results: Scan result not found/);
    assert.equal(await page.locator('#status').evaluate((e) => e.classList.contains('error')), true);
  });

  test('a result page asked for before a new scan started is not drawn', async () => {
    // The host gets back the session the page shows.
    const shownId = lastCall(await host.calls(), 'list_scan_results_page').args.scanId;
    assert.equal((await host.invoke('load_session', { sessionId: shownId })).value, shownId);
    await page.click('#group-by-type');
    await page.waitForSelector('#results-body tr.file-row');
    // Records every drawing of the table and of the status line, in order.
    await page.evaluate(() => {
      globalThis.__drawn = [];
      const note = () => globalThis.__drawn.push({
        rows: [...document.querySelectorAll('#results-body tr.file-row .file-name')].map((e) => e.textContent),
        status: document.querySelector('#status .status-message')?.textContent ?? '',
      });
      new MutationObserver(note).observe(document.getElementById('results-body'), { childList: true });
      new MutationObserver(note).observe(document.getElementById('status'), { childList: true });
    });
    await host.control('hold');
    await page.fill('#query', 'old-');
    const stale = await waitForHeld(host, 1);
    assert.equal(stale.cmd, 'list_scan_results_page');
    await selectWithoutScanning(page, /^second\.img @ 0x0$/);
    await page.click('#start-scan');
    await waitForHeld(host, 2);
    // The stale page first, wholly delivered, then the start's reply.
    const delivered = page.waitForEvent('requestfinished', (r) => /list_scan_results_page/.test(r.postData() ?? ''));
    await host.control('release-one');
    await delivered;
    await host.control('release-all');
    await waitStatus(page, /^Scan complete|^No deleted candidates found/);
    const drawn = await page.evaluate(() => globalThis.__drawn);
    const started = drawn.findIndex((d) => /^Background quick scan started/.test(d.status));
    const reset = drawn.findIndex((d) => d.status === 'Starting background scan');
    assert.ok(reset >= 0 && started > reset, JSON.stringify(drawn.map((d) => d.status)));
    for (const d of drawn.slice(reset, started)) assert.deepEqual(d.rows, [], 'nothing of the old scan is drawn after the start');
  });
});

// Waits until `count` replies are held and returns the call of the newest of them.
async function waitForHeld(host, count) {
  for (;;) {
    const log = await host.control('log');
    if (log.held >= count) return [...log.calls].reverse().find((c) => c.end !== undefined && !/^dialog_/.test(c.cmd));
    await new Promise((r) => setTimeout(r, 50));
  }
}
