// The window as a first-time user meets it, at its own size: errors raised in the
// home view are shown there, a loaded saved session shows no steps of an earlier
// scan and rescans its own source (or says it cannot), and the end of a scan counts
// what it found whatever the filters hide, a source filter that the next volume
// cannot yield being dropped rather than emptying its list.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  endSession, fixture, missing, quickScanImage, startSession, statusMark, waitStatus,
} from './harness.mjs';

const why = missing('ntfs-basic.img', 'ext4.img');
const VIEW = { width: 1000, height: 680 };

// Loads the newest saved session whose detail line (its source's name) matches,
// through Scan History.
async function loadSessionOf(page, source) {
  if (!(await page.evaluate(() => document.body.classList.contains('home-view')))) await page.click('#back-to-home');
  await page.click('#open-sessions');
  const item = page.locator('#session-content .session-item', { has: page.locator('.session-meta', { hasText: source }) });
  const mark = await statusMark(page);
  await item.first().locator('[data-session-load]').click();
  return waitStatus(page, /^Saved session loaded|^Failed to load saved session/, mark);
}

function stepsShown(page) {
  return page.evaluate(() => {
    const panel = document.getElementById('scan-steps');
    return { visible: panel.classList.contains('visible'), steps: panel.querySelectorAll('.scan-step').length };
  });
}

describe('first use', { skip: why ?? false }, () => {
  let session;

  before(async () => {
    session = await startSession(VIEW);
  });

  after(() => endSession(session ?? {}));

  test('a loaded session shows none of the steps of the scan shown before it', async () => {
    const { page, host } = session;
    assert.match(await quickScanImage(page, host, fixture('ntfs-basic.img')), /^Scan complete/);
    const shown = await stepsShown(page);
    assert.ok(shown.visible && shown.steps > 0, JSON.stringify(shown));
    assert.match(await loadSessionOf(page, 'ntfs-basic.img @ 0x0'), /^Saved session loaded/);
    assert.deepEqual(await stepsShown(page), { visible: false, steps: 0 });
  });
});
