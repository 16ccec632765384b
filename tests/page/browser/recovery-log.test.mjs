// The recovery log beside the status line tells what was recovered from the source
// shown: after a switch to another image it is empty again, and the result table
// gets back the room it took, while the "Recovered Files" tab keeps every file
// recovered since the page was loaded.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  endSession, fixture, missing, quickScanImage, recoverNamed, settled, shot, startSession,
} from './harness.mjs';

const why = missing('ntfs-basic.img', 'fat32.img');

describe('the recovery log beside the status', { skip: why ?? false }, () => {
  let session;

  before(async () => {
    session = await startSession({ width: 1000, height: 680 });
  });

  after(() => endSession(session ?? {}));

  const layout = (page) => page.evaluate(() => ({
    logRows: document.querySelectorAll('#recovery-log .log-row').length,
    tableTop: document.querySelector('.table-wrap').getBoundingClientRect().top,
  }));

  test('a scan of another image starts it empty; the recovered files stay listed on their tab', async () => {
    const { page, host, work } = session;
    assert.match(await quickScanImage(page, host, fixture('ntfs-basic.img')), /^Scan complete/);
    await page.click('#group-by-type');
    await page.waitForSelector('#results-body tr.file-row');
    await settled(page);
    const clean = await layout(page);
    assert.equal(clean.logRows, 0);

    await recoverNamed(page, host, work, ['old-a.txt', 'old-b.bin']);
    assert.equal((await layout(page)).logRows, 2);

    assert.match(await quickScanImage(page, host, fixture('fat32.img')), /^Scan complete/);
    await settled(page);
    await shot(page, 'recovery-log-after-switch.png');
    assert.deepEqual(await layout(page), clean);

    await page.click('#recovered-tab');
    await page.waitForSelector('#results-body tr.recovered-row');
    const listed = await page.$$eval('#results-body tr.recovered-row .file-name', (els) => els.map((e) => e.textContent).sort());
    assert.deepEqual(listed, ['old-a.txt', 'old-b.bin']);
    await page.click('#results-tab');
    assert.deepEqual(session.errors, []);
  });
});
