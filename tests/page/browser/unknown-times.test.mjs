// A deleted file whose times are the zero of the clock (its FILETIMEs at 1970-01-01,
// which the back end reads as 0 ms, as it reads any time at or before 1970) shows no
// time, in the table and in the details, as a missing time shows; a file with a real
// time beside it shows its time.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  endSession, makeNtfsImage, missing, quickScanImage, rowByName, run, startSession,
} from './harness.mjs';

const why = missing();

// The 8 little-endian bytes of the FILETIME of 1970-01-01 00:00:00 UTC.
const EPOCH_FILETIME = Buffer.alloc(8);
EPOCH_FILETIME.writeBigUInt64LE(116444736000000000n);

describe('times at the zero of the clock', { skip: why ?? false }, () => {
  let session, image;

  before(async () => {
    session = await startSession({ width: 1600, height: 1000 });
    image = path.join(session.work, 'zero-times.img');
    await makeNtfsImage(image, '16M', 'zerotimes', async (mnt) => {
      const zero = path.join(mnt, 'zero-time.txt');
      const dated = path.join(mnt, 'dated.txt');
      fs.writeFileSync(zero, 'zero time\n'.repeat(400));
      fs.writeFileSync(dated, 'dated\n'.repeat(400));
      fs.utimesSync(zero, 0, 0);
      fs.utimesSync(dated, new Date(Date.UTC(2024, 1, 9, 7, 5)), new Date(Date.UTC(2024, 1, 9, 7, 5)));
      // ntfs-3g keeps the creation time in this attribute; node has no call for it.
      run('python3', ['-c', 'import os, sys; os.setxattr(sys.argv[1], "system.ntfs_crtime", bytes.fromhex(sys.argv[2]))',
        zero, EPOCH_FILETIME.toString('hex')]);
      fs.unlinkSync(zero);
      fs.unlinkSync(dated);
    });
  });

  after(() => endSession(session ?? {}));

  test('the table and the details show no time for it', async () => {
    const { page, host } = session;
    assert.match(await quickScanImage(page, host, image), /^Scan complete/);
    await page.click('#group-by-type');
    await page.waitForSelector('#results-body tr.file-row');
    const cells = async (name) => (await rowByName(page, name)).locator('td').allTextContents();
    const heads = await page.locator('#results-head th').allTextContents();
    const at = (row, head) => row[heads.indexOf(head)];
    const zero = await cells('zero-time.txt');
    assert.deepEqual([at(zero, 'Created'), at(zero, 'Modified')], ['None', 'None']);
    const dated = await cells('dated.txt');
    assert.equal(at(dated, 'Modified'), '2024-02-09 07:05');

    await (await rowByName(page, 'zero-time.txt')).locator('.file-name').click();
    await page.locator('#details .detail-list').waitFor();
    const details = await page.$$eval('#details .detail-list dt', (dts) => Object.fromEntries(dts.map((dt) => [dt.textContent, dt.nextElementSibling.textContent])));
    assert.deepEqual([details.Created, details.Modified], ['None', 'None']);
    assert.deepEqual(session.errors, []);
  });
});
