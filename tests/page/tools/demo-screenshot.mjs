// Takes the README's screenshot of the demonstration mode: the page opened in
// chromium from vtr-page-host without the window's bridge, after the simulated
// scan, results by type with a preview. Run by hand:
//   VTR_PAGE_HOST=build/dev/tests/page/vtr-page-host node tests/page/tools/demo-screenshot.mjs docs
import fs from 'node:fs';
import path from 'node:path';
import { launchBrowser, missing, rowByName, startHost, tempDir, waitStatus } from '../browser/harness.mjs';

const out = path.resolve(process.argv[2] ?? 'docs');
const why = missing();
if (why) {
  console.error(`demo-screenshot: ${why}`);
  process.exit(1);
}
fs.mkdirSync(out, { recursive: true });
const dataDir = tempDir('demo-shot');
const host = await startHost(dataDir);
const browser = await launchBrowser();
try {
  await host.control('service-base', { base: '' });
  const page = await (await browser.newContext({ viewport: { width: 1000, height: 680 } })).newPage();
  await page.goto(`${host.base}/index.html`);
  await waitStatus(page, /^Detected 3 volumes$/);
  await page.locator('#drive-grid .drive-tile').nth(1).click();
  await waitStatus(page, /^Scan complete/);
  await page.click('#group-by-type');
  await (await rowByName(page, 'main.rs')).click();
  await page.waitForFunction(() => /Preview: mft-4120/.test(document.getElementById('preview-content')?.textContent ?? ''));
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  const file = path.join(out, 'demo-mode.png');
  await page.screenshot({ path: file });
  console.log(file);
} finally {
  await browser.close();
  await host.stop();
  fs.rmSync(dataDir, { recursive: true, force: true });
}
