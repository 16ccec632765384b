// Scan control on a large sparse NTFS image (2 TiB: a full scan of it runs for many
// minutes, so it is still running whenever the test acts): a full scan continuing a
// quick scan of the same source keeps the shown candidates, one on another source
// drops them at once, and a stop ends the scan with its candidates still listed.
// Replies are held back through the host, never waited for by time.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import {
  cspReports, endSession, fixture, heldReplies, makeDeletedFilesImage, missing, quickScanImage, rightClick, rowNames, shot,
  startFullScan, startSession, waitLongStepRunning, waitStatus,
} from './harness.mjs';

const why = missing('ntfs-basic.img');

describe('scan control', { skip: why ?? false }, () => {
  let host, browser, page, errors, dataDir, work, big;

  before(async () => {
    ({ dataDir, work, host, browser, page, errors } = await startSession());
    big = path.join(work, 'big.img');
    await makeDeletedFilesImage(big, '2T', 'bigvol', 'Reports', 6, (i) => `q${i}.txt`);
  });

  after(() => endSession({ browser, host, dataDir, work }));

  test('a full scan of the same source keeps the shown candidates; Stop ends it with them listed', async () => {
    assert.match(await quickScanImage(page, host, big), /^Scan complete: found \d+ deleted candidates/);
    await page.click('#group-by-type');
    await page.waitForFunction(() => document.querySelectorAll('#results-body tr.file-row').length >= 3);
    const quick = (await rowNames(page)).sort();
    for (const n of ['q0.txt', 'q2.txt', 'q4.txt']) assert.ok(quick.includes(n), quick.join());
    assert.ok(!quick.includes('q1.txt'), 'live files are not listed');

    // While the start is unanswered the quick scan's candidates stay on screen.
    await host.control('hold');
    assert.match(await startFullScan(page, host), /^A full scan checks residual MFT records and file signatures/);
    await heldReplies(host, 1);
    assert.deepEqual((await rowNames(page)).sort(), quick);
    await host.control('release-all');

    // Running: the steps of a full scan, Stop enabled, the start button spinning.
    await waitLongStepRunning(page);
    const steps = await page.$$eval('#scan-steps .scan-step .step-name', (els) => els.map((e) => e.textContent));
    assert.deepEqual(steps, ['Reading volume information', 'Scanning metadata', 'Scanning residual MFT', 'Scanning file signatures']);
    assert.equal(await page.locator('#stop-scan').isEnabled(), true);
    assert.equal(await page.locator('#start-scan .scan-button-label').textContent(), 'Scanning');
    assert.equal(await page.locator('#start-scan').evaluate((e) => e.classList.contains('scan-running')), true);
    assert.equal(await page.locator('#back-to-home').isDisabled(), true);
    await page.waitForFunction(() => document.querySelectorAll('#results-body tr.file-row').length >= 3);
    await shot(page, 'running-scan.png');

    await page.click('#stop-scan');
    assert.equal(await page.locator('#stop-scan').isDisabled(), true, 'a stop is asked for once');
    await waitStatus(page, /^Scan stopped/);
    const states = await page.$$eval('#scan-steps .scan-step', (els) => els.map((e) => e.className.replace('scan-step ', '')));
    assert.ok(states.includes('cancelled'), states.join());
    assert.equal(await page.locator('#start-scan .scan-button-label').textContent(), 'Rescan Current Volume');
    assert.equal(await page.locator('#deep-scan').isVisible(), false, 'no full scan is offered after a stopped one');
    await page.waitForFunction(() => document.querySelectorAll('#results-body tr.file-row').length >= 3);
    const names = await rowNames(page);
    for (const n of ['q0.txt', 'q2.txt', 'q4.txt']) assert.ok(names.includes(n), names.join());
  });

  test('a full scan of another source drops the shown candidates at once', async () => {
    assert.match(await quickScanImage(page, host, fixture('ntfs-basic.img')), /^Scan complete/);
    // Type view: the page holds candidates (the root of the folder view has none).
    await page.click('#group-by-type');
    await page.waitForSelector('#results-body tr.file-row');
    // The volume's context menu selects the other image without scanning it; the
    // full scan is still offered for the shown quick scan and starts on the selected
    // source.
    const other = page.locator('#volume-list .volume-item', { has: page.locator('.drive', { hasText: /^big\.img @ 0x0$/ }) });
    await rightClick(page, other);
    await page.locator('#context-menu.visible').waitFor();
    await page.keyboard.press('Escape');
    assert.equal(await other.evaluate((e) => e.classList.contains('selected')), true);
    assert.equal(await page.locator('#deep-scan').isVisible(), true);
    await host.control('hold');
    await startFullScan(page, host);
    await heldReplies(host, 1);
    assert.equal(await page.locator('#results-body tr.file-row, #results-body tr.directory-row').count(), 0,
      'candidates of ntfs-basic.img are not shown for the 2 TiB image');
    await host.control('release-all');
    await page.waitForFunction(() => document.querySelectorAll('#results-body tr.file-row, #results-body tr.directory-row').length > 0);
    await page.click('#group-by-type');
    await page.waitForFunction(() => document.querySelectorAll('#results-body tr.file-row').length >= 3);
    const names = await rowNames(page);
    assert.ok(!names.includes('old-a.txt') && names.includes('q0.txt'), names.join());
    await page.click('#stop-scan');
    await waitStatus(page, /^Scan stopped/);
    assert.deepEqual(errors, []);
    assert.deepEqual(await cspReports(page), []);
  });
});
