// Names from the disk are data, never markup: page-names.img carries deleted names
// with tags and event handlers, quotes, "&", a newline, a right-to-left override,
// formula-looking names and a 255-character name; it is opened under a file name
// with markup, and its saved session is given a label with markup. Each must show
// exactly as stored in rows, tooltips, details, the log, the recovered tab, the
// dialogs' texts and the session list, with no element injected and nothing the
// content-security policy had to block.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  cspReports, endSession, fixture, missing, openImage, startSession, waitDialog, waitStatus,
} from './harness.mjs';

const IMAGE = 'page-names.img';
const why = missing(IMAGE);
const IMAGE_NAME = '<img src=x onerror="document.title=1">\'&".img';
const MOUNT = `${IMAGE_NAME} @ 0x0`;
const SESSION_LABEL = '<b onmouseover="document.title=3">Label & "co"</b>';

// The row of the candidate named exactly `name` (names may hold a newline, which
// text selectors would fold into a space).
async function rowNamed(page, name) {
  const id = await page.$$eval('#results-body tr.file-row', (trs, n) => trs.find((tr) => tr.querySelector('.file-name').textContent === n)?.dataset.fileId, name);
  assert.ok(id, `a row named ${JSON.stringify(name)}`);
  return page.locator(`#results-body tr.file-row[data-file-id="${id}"]`);
}

function hostileNames() {
  const lines = fs.readFileSync(`${fixture(IMAGE)}.names`, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l));
  return { folder: lines[0], files: lines.slice(1) };
}

// Elements and attributes that only an injection would have made.
function injected(page) {
  return page.evaluate(() => ({
    title: document.title,
    elements: [...document.querySelectorAll('[onerror], [onmouseover], b, img:not(.app-file-icon):not(.preview-image)')]
      .map((e) => e.outerHTML.slice(0, 80)),
  }));
}

describe('hostile names on page-names.img', { skip: why ?? false }, () => {
  let host, browser, page, errors, dataDir, work, image;
  const { folder, files } = why ? { folder: '', files: [] } : hostileNames();

  before(async () => {
    ({ dataDir, work, host, browser, page, errors } = await startSession());
    image = path.join(work, IMAGE_NAME);
    fs.symlinkSync(fixture(IMAGE), image);
  });

  after(() => endSession({ browser, host, dataDir, work }));

  test('the image name shows literally on the tile and in the sidebar', async () => {
    await openImage(page, host, image);
    assert.equal(await page.locator('#drive-grid .drive-tile.selected .drive-tile-name').textContent(), MOUNT);
    assert.equal(await page.locator('#drive-grid .drive-tile.selected .drive-tile-name').getAttribute('title'), MOUNT);
    assert.equal(await page.locator('#volume-list .volume-item.selected .drive').textContent(), MOUNT);
  });

  test('names show literally in rows, tooltips, details and the folder tree', async () => {
    await page.click('#drive-grid .drive-tile.selected');
    await waitStatus(page, /^Scan complete/);
    const folderRow = page.locator('#results-body tr.directory-row').filter({ has: page.locator('.file-name', { hasText: 'Folder & co' }) });
    assert.equal(await folderRow.locator('.file-name').textContent(), folder);
    assert.equal(await page.locator('#category-nav .category-label', { hasText: 'Folder & co' }).textContent(), folder);

    await page.click('#group-by-type');
    await page.waitForFunction((n) => document.querySelectorAll('#results-body tr.file-row').length >= n, files.length);
    const rows = await page.$$eval('#results-body tr.file-row', (trs) => trs.map((tr) => ({
      id: tr.dataset.fileId,
      name: tr.querySelector('.file-name').textContent,
      box: tr.querySelector('input').getAttribute('aria-label'),
      path: tr.querySelector('.path-cell').textContent,
      pathTip: tr.querySelector('.path-cell').getAttribute('title'),
    })));
    for (const name of files) {
      const row = rows.find((r) => r.name === name);
      assert.ok(row, `a row named ${JSON.stringify(name)} among ${JSON.stringify(rows.map((r) => r.name))}`);
      assert.equal(row.box, `Select ${name}`);
      assert.ok(row.path.endsWith(name) && row.pathTip === row.path, JSON.stringify(row));
    }
    for (const name of files) {
      await (await rowNamed(page, name)).locator('.file-name').click();
      await page.waitForFunction((n) => document.querySelector('#details .detail-head strong')?.textContent === n, name);
      const shownPath = await page.locator('#details dd').first().textContent();
      assert.ok(shownPath.endsWith(name), shownPath);
    }
    assert.deepEqual(await injected(page), { title: 'Vantrove', elements: [] });
  });

  test('a deleted PNG previews as an image', async () => {
    await (await rowNamed(page, 'gradient.png')).locator('.file-name').click();
    const img = page.locator('#preview-content.image-preview img.preview-image');
    await img.waitFor();
    await page.waitForFunction(() => document.querySelector('#preview-content img.preview-image')?.naturalWidth === 48);
  });

  test('recovery texts, the log and the recovered tab show the names literally', async () => {
    const pick = [files[0], files[2]];
    for (const name of pick) {
      await (await rowNamed(page, name)).locator('input[type="checkbox"]').check();
    }
    await page.click('#recover');
    const call = await waitDialog(host, 'dialog_open');
    assert.equal(call.args.title, 'Select recovery destination for 2 files');
    assert.equal(await page.locator('#status .status-message').textContent(), `Select a recovery destination folder: ${pick.join(', ')}`);
    const pending = await page.$$eval('#recovery-log .log-row.pending .log-text', (els) => els.map((e) => e.textContent));
    assert.deepEqual(pending, pick);
    const out = path.join(work, 'out');
    fs.mkdirSync(out);
    await host.answer(out);
    assert.equal(await waitStatus(page, /^Recovered|^Failed/), 'Recovered 2 files');
    const onDisk = fs.readdirSync(out).sort();
    const shown = await page.$$eval('#results-body tr.recovered-row', (trs) => trs.map((tr) => ({
      name: tr.querySelector('.file-name').textContent,
      source: tr.querySelector('.path-cell').textContent,
      saved: tr.querySelectorAll('.path-cell')[1].textContent,
    })));
    assert.deepEqual(shown.map((r) => r.name).sort(), onDisk);
    for (const r of shown) assert.equal(r.saved, path.join(out, r.name));
    assert.deepEqual(shown.map((r) => pick.some((n) => r.source.endsWith(n))), [true, true]);
    const logged = await page.$$eval('#recovery-log .log-row .log-text', (els) => els.map((e) => e.textContent));
    for (const n of pick) assert.ok(logged.some((t) => t.endsWith(n)), JSON.stringify(logged));

    // One file: its name goes into the dialog's title as written.
    await page.click('#results-tab');
    await page.waitForSelector('#results-body tr.file-row');
    const one = await rowNamed(page, files[1]);
    await one.locator('input[type="checkbox"]').check();
    await page.click('#recover');
    const single = await waitDialog(host, 'dialog_open');
    assert.equal(single.args.title, `Select recovery destination for "${files[1]}"`);
    await host.answer(null);
    await waitStatus(page, 'Recovery cancelled');
    assert.deepEqual(await injected(page), { title: 'Vantrove', elements: [] });
  });

  test('the session list shows the label and the image name literally', async () => {
    // The saved session, given a label with markup.
    const folderOf = path.join(dataDir, 'vantrove', 'sessions');
    const [file] = fs.readdirSync(folderOf).filter((f) => f.endsWith('.json'));
    const report = JSON.parse(fs.readFileSync(path.join(folderOf, file), 'utf8'));
    report.volume.label = SESSION_LABEL;
    fs.writeFileSync(path.join(folderOf, file), JSON.stringify(report));
    await page.click('#back-to-home');
    await page.click('#open-sessions');
    const title = page.locator('#session-content .session-title-text');
    await title.waitFor();
    assert.equal(await title.textContent(), `${SESSION_LABEL} · NTFS`);
    const meta = await page.locator('#session-content .session-meta').textContent();
    assert.ok(meta.startsWith(`${MOUNT} · ${report.results.length} candidates · `), meta);
    await page.locator('#session-content [data-session-load]').click();
    await waitStatus(page, /^Saved session loaded/);
    await page.click('#group-by-type');
    await page.waitForFunction((n) => document.querySelectorAll('#results-body tr.file-row').length >= n, files.length);
    assert.deepEqual(await injected(page), { title: 'Vantrove', elements: [] });
    assert.deepEqual(errors, []);
    assert.deepEqual(await cspReports(page), []);
  });
});
