// The maker's pages open through the back end; where that fails for another reason
// than the allow-list (here: no program is set up to open web links, as on a desktop
// without a browser), the status line names the address, so that the user can open
// it by hand, where the narrowest window still shows it.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { launchBrowser, missing, openPage, startHost, statusMark, tempDir, waitStatus } from './harness.mjs';
import { PAGE_ADDRESSES } from '../../../ui/src/constants.js';

const why = missing();

describe('links that cannot be opened', { skip: why ?? false }, () => {
  let host, browser, dataDir;

  before(async () => {
    dataDir = tempDir('links');
    // No application data folder holds a program for web links, so none is started
    // and the back end answers the system's refusal; nor is the host run for a user
    // through sudo, which it refuses with a text of its own.
    const noApplications = path.join(dataDir, 'no-applications');
    fs.mkdirSync(noApplications);
    host = await startHost(dataDir, 0, { XDG_DATA_DIRS: noApplications, SUDO_UID: undefined, PKEXEC_UID: undefined });
    browser = await launchBrowser();
  });

  after(async () => {
    await browser?.close();
    await host?.stop();
    if (dataDir) fs.rmSync(dataDir, { recursive: true, force: true });
  });

  test('the user guide and the web site name their address when they cannot be opened', async () => {
    const { page, errors } = await openPage(browser, host, { width: 900, height: 680 });
    const cases = [
      [async () => { await page.click('#help-button'); await page.click('#help-guide'); }, 'user guide', PAGE_ADDRESSES.guide],
      [async () => { await page.click('#help-button'); await page.click('#help-about'); await page.click('#about-guide'); },
        'user guide', PAGE_ADDRESSES.guide],
      [() => page.click('#about-website'), 'the web site', PAGE_ADDRESSES.website],
    ];
    for (const [open, what, url] of cases) {
      const mark = await statusMark(page);
      await open();
      const status = await waitStatus(page, /^Failed to open/, mark);
      assert.ok(status.startsWith(`Failed to open ${what} at ${url}: Unable to open URL: `), status);
      // The address shows whole in the narrowest window: the text up to it is
      // narrower than the status line.
      const room = await page.evaluate((lead) => {
        const el = document.querySelector('#status .status-message');
        const ctx = document.createElement('canvas').getContext('2d');
        ctx.font = getComputedStyle(el).font;
        return { lead: ctx.measureText(lead).width, line: el.getBoundingClientRect().width };
      }, `Failed to open ${what} at ${url}`);
      assert.ok(room.lead <= room.line, JSON.stringify(room));
      const call = (await host.calls()).filter((c) => c.cmd === 'open_external_url').pop();
      assert.equal(call.args.url, url);
    }
    assert.deepEqual(errors, []);
  });
});
