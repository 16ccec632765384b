// Takes the page's screenshots for the README, in chromium against vtr-page-host at
// the window's size (1000 x 680): home view, a running scan, results by type and by
// folder, a preview, the recovered files and the About dialog. Run by hand (needs
// root: the running scan is a full scan of a sparse image built through ntfs-3g):
//   VTR_PAGE_HOST=build/dev/tests/page/vtr-page-host VTR_FIXTURE_DIR=build/dev/fixtures \
//     node tests/page/tools/screenshots.mjs docs
import fs from 'node:fs';
import path from 'node:path';
import {
  endSession, fixture, makeDeletedFilesImage, missing, openImage, quickScanImage, rowByName, startFullScan, startSession,
  waitDialog, waitLongStepRunning, waitStatus,
} from '../browser/harness.mjs';

const out = path.resolve(process.argv[2] ?? 'docs');
const why = missing('ntfs-basic.img');
if (why) {
  console.error(`screenshots: ${why}`);
  process.exit(1);
}
fs.mkdirSync(out, { recursive: true });

const session = await startSession({ width: 1000, height: 680 });
const { host, page, work } = session;
const take = async (page, name) => {
  // A view change may start a transition (the results pane's padding when the
  // details pane goes): the picture is of where it ends, not of its middle.
  await page.evaluate(() => Promise.all(document.getAnimations().filter((a) => a instanceof CSSTransition).map((a) => a.finished.catch(() => {}))));
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  await page.screenshot({ path: path.join(out, name) });
  console.log(path.join(out, name));
};
try {
  const big = path.join(work, 'archive-disk.img');
  await makeDeletedFilesImage(big, '2T', 'archive', 'Reports', 6, (i) => `quarter-${i + 1}.txt`);
  await openImage(page, host, big);
  await openImage(page, host, fixture('ntfs-basic.img'));
  await take(page, 'home.png');

  await page.click('#drive-grid .drive-tile.selected');
  await waitStatus(page, /^Scan complete/);
  await page.click('#group-by-type');
  await page.waitForSelector('#results-body tr.file-row');
  await take(page, 'results-by-type.png');

  await page.click('#group-by-directory');
  const folder = page.locator('#results-body tr.directory-row', { has: page.locator('.file-name', { hasText: /^Archive$/ }) });
  await folder.click();
  await page.waitForSelector('#results-body tr.file-row');
  await take(page, 'results-by-folder.png');

  await (await rowByName(page, 'old-a.txt')).locator('.file-name').click();
  await page.locator('#preview-content.text-preview pre').waitFor();
  await take(page, 'preview.png');

  for (const name of ['old-a.txt', 'old-b.bin']) await (await rowByName(page, name)).locator('input[type="checkbox"]').check();
  const target = path.join(work, 'Recovered');
  fs.mkdirSync(target);
  await page.click('#recover');
  await waitDialog(host, 'dialog_open');
  await host.answer(target);
  await waitStatus(page, /^Recovered/);
  await take(page, 'recovered-files.png');

  await page.click('#help-button');
  await page.click('#help-about');
  await take(page, 'about.png');
  await page.keyboard.press('Escape');

  await quickScanImage(page, host, big);
  await startFullScan(page, host);
  await waitLongStepRunning(page);
  await page.waitForFunction(() => /%$/.test(document.querySelector('#status .status-percent')?.textContent ?? ''));
  await take(page, 'running-scan.png');
  await page.click('#stop-scan');
  await waitStatus(page, /^Scan stopped/);
} finally {
  await endSession(session);
}
