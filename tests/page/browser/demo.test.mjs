// Demonstration mode: the page opened from the test host without the window's
// bridge, as an ordinary browser opens it, runs the sample flow on its own sample
// back end. The page's clock is Playwright's: the mock's delay and the one-second
// polling advance only when the test says, so the simulated scan's polls are
// counted, not raced.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  cspReports, endSession, launchBrowser, missing, rowByName, rowNames, shot, startHost, statusText, tempDir,
} from './harness.mjs';

const why = missing();

// Advances the page's clock in steps of `step` ms until `check` (run in the page)
// holds; returns the fake milliseconds it took. Bounded: a state that never comes
// fails the test instead of hanging it.
async function advanceUntil(page, check, arg = null, step = 50, bound = 60_000) {
  let spent = 0;
  for (;;) {
    if (await page.evaluate(check, arg)) return spent;
    if (spent >= bound) throw new Error(`the page never reached ${check} (status "${await statusText(page)}")`);
    await page.clock.runFor(step);
    spent += step;
  }
}

const statusIs = (re) => [re.source, re.flags];
function statusMatches([src, flags]) {
  const el = document.querySelector('#status .status-message');
  return !!el && new RegExp(src, flags).test(el.textContent);
}

describe('demonstration mode in a plain browser', { skip: why ?? false }, () => {
  let host, browser, context, page, dataDir;
  const errors = [];
  const requests = [];

  before(async () => {
    dataDir = tempDir('demo');
    host = await startHost(dataDir);
    await host.control('service-base', { base: '' });
    browser = await launchBrowser();
    context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    page = await context.newPage();
    page.on('pageerror', (e) => errors.push(String(e)));
    page.on('request', (r) => requests.push(r.url()));
    await page.addInitScript({
      content: `globalThis.__cspReports = [];
document.addEventListener('securitypolicyviolation', (e) => globalThis.__cspReports.push(e.violatedDirective + ' ' + e.blockedURI));`,
    });
    const start = new Date('2026-12-01T12:00:00Z').getTime();
    // The installed clock runs until it is paused, and the calls between cross to the
    // browser and back: pause a whole hour on, never at a moment a loaded machine has
    // already passed ("Cannot fast-forward to the past").
    await page.clock.install({ time: start });
    await page.clock.pauseAt(start + 3_600_000);
    await page.goto(`${host.base}/index.html`);
  });

  after(async () => {
    await browser?.close();
    await host?.stop();
    if (dataDir) (await import('node:fs')).rmSync(dataDir, { recursive: true, force: true });
  });

  test('the volume list answers after the mock delay: three samples, TRIM on the SSD', async () => {
    const spent = await advanceUntil(page, statusMatches, statusIs(/^Detected \d+ volumes$/), 10);
    assert.ok(spent >= 250, `the list came after ${spent} ms of page time`);
    assert.equal(await statusText(page), 'Detected 3 volumes');
    assert.equal(await page.locator('#volume-list .volume-item').count(), 3);
    const tiles = page.locator('#drive-grid .drive-tile');
    assert.equal(await tiles.count(), 3);
    assert.equal(await tiles.nth(0).locator('.drive-badge.risk').textContent(), 'TRIM');
    assert.equal(await tiles.nth(1).locator('.drive-badge.risk').count(), 0);
    assert.deepEqual(await page.$$eval('#drive-grid .drive-tile-fs', (els) => els.map((e) => e.textContent)), ['NTFS', 'NTFS', 'exFAT']);
    assert.equal(await host.calls().then((c) => c.length), 0, 'the back end behind the host is never asked');
    await shot(page, 'demo-home.png');
  });

  test('an image is added as demo.img; the disk dialog lists two disks and their lost partitions', async () => {
    await page.click('#open-image');
    await advanceUntil(page, statusMatches, statusIs(/^Found \d+ volumes in the image/));
    assert.equal(await statusText(page), 'Found 1 volumes in the image, added to the list');
    assert.match(await page.locator('#drive-grid .drive-tile.selected').textContent(), /demo\.img/);

    await page.click('#open-physical-disk');
    await advanceUntil(page, () => document.querySelectorAll('#disk-content .disk-item').length === 2);
    await page.locator('#disk-content .disk-item').first().click();
    await advanceUntil(page, () => document.querySelectorAll('#disk-content [data-part-index]').length === 2);
    const parts = await page.$$eval('#disk-content [data-part-index]', (els) => els.map((e) => e.textContent));
    assert.match(parts.join('\n'), /PhysicalDrive0 @ 0x100000/);
    assert.match(parts.join('\n'), /PhysicalDrive0 @ 0x7000000000/);
    await page.click('#disk-close');
  });

  test('a quick scan completes at the third poll, within 3 s of page time', async (t) => {
    // The data volume: the system volume would first ask to confirm.
    await page.locator('#drive-grid .drive-tile').nth(1).click();
    const spent = await advanceUntil(page, statusMatches, statusIs(/^Scan complete: found \d+ deleted candidates|^Scan stopped|failed/i));
    assert.match(await statusText(page), /^Scan complete: found 10 deleted candidates/);
    assert.ok(spent < 3000, `completed after ${spent} ms of page time`);
    t.diagnostic(`simulated scan: ${spent} ms of page time from the click to "Scan complete"`);
    const steps = await page.$$eval('#scan-steps .scan-step', (els) => els.map((e) => e.className));
    assert.ok(steps.length >= 1 && steps.every((c) => /completed/.test(c)), steps.join());
    await shot(page, 'demo-scan.png');
  });

  test('a stop during the first two polls gives "Scan stopped"; a new start runs again', async () => {
    await page.click('#start-scan');
    // The first poll's record is drawn: the scan is running, the third poll not made.
    await advanceUntil(page, () => /Scanning metadata/.test(document.getElementById('scan-steps')?.textContent ?? '')
      && !!document.querySelector('#scan-steps .scan-step.running'));
    await page.click('#stop-scan');
    await advanceUntil(page, statusMatches, statusIs(/^Scan stopped|^Scan complete/));
    assert.equal(await statusText(page), 'Scan stopped');
    await page.click('#start-scan');
    await advanceUntil(page, statusMatches, statusIs(/^Scan complete|^Scan stopped/));
    assert.match(await statusText(page), /^Scan complete: found 10 deleted candidates/);
  });

  test('the directory view at the root, the query "code", and the preview', async () => {
    await page.click('#group-by-directory');
    await advanceUntil(page, () => document.getElementById('group-by-directory').classList.contains('active')
      && document.querySelectorAll('#results-body tr').length > 0);
    await page.clock.runFor(1000);
    const rootFiles = await rowNames(page);
    assert.deepEqual(rootFiles, ['Old photos'], 'only the root\'s own candidate is listed at the root');
    const folders = await page.$$eval('#results-body tr.directory-row .file-name', (els) => els.map((e) => e.textContent));
    for (const f of ['Users', 'Projects', 'Music']) assert.ok(folders.includes(f), folders.join());

    await page.click('#group-by-type');
    await page.fill('#query', 'code');
    await advanceUntil(page, () => {
      const names = [...document.querySelectorAll('#results-body tr.file-row .file-name')].map((e) => e.textContent);
      return names.length === 2 && names.includes('Makefile') && names.includes('main.rs');
    });
    await (await rowByName(page, 'Makefile')).click();
    await advanceUntil(page, () => /Preview: mft-5005/.test(document.getElementById('preview-content')?.textContent ?? ''));
    await page.fill('#query', '');
    await advanceUntil(page, () => document.querySelectorAll('#results-body tr.file-row').length === 10);
  });

  test('recovery goes to E:\\Recovered; the report goes to E:\\Recovered\\report.json', async () => {
    for (const name of ['Makefile', 'main.rs']) await (await rowByName(page, name)).locator('input[type="checkbox"]').check();
    await page.click('#recover');
    await advanceUntil(page, statusMatches, statusIs(/^Recovered|^Failed/));
    assert.equal(await statusText(page), 'Recovered 2 files');
    const saved = await page.$$eval('#results-body tr.recovered-row', (trs) => trs.map((tr) => tr.querySelectorAll('.path-cell')[1].textContent).sort());
    assert.deepEqual(saved, ['E:\\Recovered\\mft-4120.bin', 'E:\\Recovered\\mft-5005.bin']);
    await page.click('#results-tab');
    await page.click('#export-report');
    await advanceUntil(page, statusMatches, statusIs(/^Report exported|^Failed to export/));
    assert.equal(await statusText(page), 'Report exported: E:\\Recovered\\report.json');
  });

  test('two saved sessions, and one loads', async () => {
    await page.click('#back-to-home');
    await page.click('#open-sessions');
    await advanceUntil(page, () => document.querySelectorAll('#session-content .session-item').length === 2);
    const meta = await page.$$eval('#session-content .session-meta', (els) => els.map((e) => e.textContent));
    assert.match(meta[0], / 128 candidates/);
    assert.match(meta[1], / 42 candidates/);
    await page.locator('#session-content [data-session-load]').first().click();
    await advanceUntil(page, statusMatches, statusIs(/^Saved session loaded/));
    await advanceUntil(page, () => document.querySelectorAll('#results-body tr').length > 0);
  });

  test('an external page opens in a new window without opener', async () => {
    await page.click('#help-button');
    // The guide's host answers from here: nothing leaves the machine.
    await context.route('https://docs.kestrane.example/**', (r) => r.fulfill({ contentType: 'text/html', body: '<title>Guide</title>' }));
    const popup = page.waitForEvent('popup');
    await page.click('#help-guide');
    const opened = await popup;
    await opened.waitForLoadState();
    assert.equal(opened.url(), 'https://docs.kestrane.example/vantrove');
    assert.deepEqual(await opened.evaluate(() => [window.opener, document.referrer]), [null, '']);
    await opened.close();
  });

  test('every request stayed on the page\'s own origin; no page error, nothing blocked', async () => {
    const foreign = requests.filter((u) => !u.startsWith(`${host.base}/`) && !u.startsWith('data:') && !u.startsWith('blob:')
      && !u.startsWith('https://docs.kestrane.example/'));
    assert.deepEqual(foreign, []);
    assert.deepEqual(errors, []);
    assert.deepEqual(await cspReports(page), []);
  });
});
