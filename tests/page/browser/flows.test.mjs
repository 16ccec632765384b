// The page end to end on ntfs-basic.img: probe, quick scan, both groupings, filter,
// sort, preview, context menu, recovery checked against the fixture's manifest, the
// recovered tab, both report formats against the saved report, and the saved
// session listed, loaded by a fresh host process and deleted.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  LONG, cspReports, endSession, fixture, launchBrowser, missing, openPage, readManifest, rightClick, rowByName,
  rowNames, sha256File, shot, startHost, startSession, statusMark, statusText, waitDialog, waitStatus,
} from './harness.mjs';

const IMAGE = 'ntfs-basic.img';
const why = missing(IMAGE);

// The deleted files of the fixture (its manifest), by name; temporary files are left
// out of the results as system noise.
function deletedFiles() {
  const out = new Map();
  for (const [p, e] of readManifest(IMAGE)) {
    if (e.state === 'deleted' && e.sha256 !== '-' && !p.endsWith('.tmp')) out.set(path.posix.basename(p), { path: p, ...e });
  }
  return out;
}

// Parses CSV text (quoted fields, doubled quotes, LF line ends) into rows.
function parseCsv(text) {
  const rows = [];
  let row = [];
  let field = '';
  let quoted = false;
  for (let i = 0; i < text.length; i += 1) {
    const c = text[i];
    if (quoted) {
      if (c === '"' && text[i + 1] === '"') { field += '"'; i += 1; } else if (c === '"') quoted = false;
      else field += c;
    } else if (c === '"') quoted = true;
    else if (c === ',') { row.push(field); field = ''; } else if (c === '\n') { row.push(field); rows.push(row); row = []; field = ''; } else field += c;
  }
  assert.equal(field, '', 'the CSV ends with a line feed');
  return rows;
}

describe('page flows on ntfs-basic.img', { skip: why ?? false }, () => {
  let host, browser, page, errors, dataDir, work;

  before(async () => {
    ({ dataDir, work, host, browser, page, errors } = await startSession());
  });

  after(() => endSession({ browser, host, dataDir, work }));

  test('the home view comes first and the probe adds the image to the list', async () => {
    assert.ok(await page.evaluate(() => document.body.classList.contains('home-view')));
    await page.click('#open-image');
    const call = await waitDialog(host, 'dialog_open');
    assert.equal(call.args.title, 'Select a disk image file');
    assert.equal(call.args.directory, false);
    await host.answer(fixture(IMAGE));
    assert.match(await waitStatus(page, /^Found \d+ volumes in the image/), /^Found 1 volumes in the image, added to the list$/);
    const tile = page.locator('#drive-grid .drive-tile.selected');
    assert.equal(await tile.locator('.drive-tile-fs').textContent(), 'NTFS');
    assert.match(await page.locator('#volume-list .volume-item.selected .meta').textContent(), /^NTFS · 16\.0 MB · /);
    await shot(page, 'home.png');
  });

  test('a quick scan shows its steps and the deleted candidates', async () => {
    await page.click('#drive-grid .drive-tile.selected');
    await waitStatus(page, /^Scan complete: found \d+ deleted candidates/);
    assert.equal(await page.evaluate(() => document.body.classList.contains('home-view')), false);
    const steps = await page.$$eval('#scan-steps .scan-step .step-name', (els) => els.map((e) => e.textContent));
    assert.deepEqual(steps, ['Reading volume information', 'Scanning metadata']);
    const stepMeta = await page.$$eval('#scan-steps .scan-step .step-meta', (els) => els.map((e) => e.textContent));
    assert.match(stepMeta[0], /^Completed · \d+(\.\d)? [KMG]?B \/ /, 'Step 0 counts bytes');
    assert.match(stepMeta[1], /^Completed · \d+ \/ \d+ records$/, 'the metadata step counts records');
    const stepStates = await page.$$eval('#scan-steps .scan-step', (els) => els.map((e) => e.className));
    assert.ok(stepStates.every((c) => /completed/.test(c)), stepStates.join());
    // Directory view at the root: the deleted folders and files of the root.
    assert.equal(await page.locator('#start-scan .scan-button-label').textContent(), 'Rescan Current Volume');
    assert.equal(await page.locator('#deep-scan').isVisible(), true, 'a completed quick scan offers the full scan');
    const total = Number((await statusText(page)).match(/found (\d+)/)[1]);
    const expected = deletedFiles();
    assert.ok(total >= expected.size, `${total} candidates, ${expected.size} deleted files in the manifest`);
  });

  test('by type lists every deleted file under its category; by folder opens folders', async () => {
    await page.click('#group-by-type');
    await page.waitForSelector('#group-by-type.active');
    await page.waitForFunction(() => document.querySelectorAll('#results-body tr.file-row').length > 0);
    const names = await rowNames(page);
    for (const name of deletedFiles().keys()) assert.ok(names.includes(name), `${name} in ${names}`);
    const groups = await page.$$eval('#results-body tr.group-row .group-title', (els) => els.map((e) => e.textContent));
    assert.ok(groups.length > 0);
    await page.click('#category-nav [data-category="Document"]');
    await page.waitForFunction(() => /^Document: \d+/.test(document.getElementById('result-count').textContent));
    const docs = await rowNames(page);
    assert.ok(docs.includes('draft-deleted.txt') && !docs.includes('deleted-sunset.jpg'), docs.join());
    await shot(page, 'by-type.png');

    await page.click('#group-by-directory');
    await page.waitForSelector('#group-by-directory.active');
    const folder = page.locator('#results-body tr.directory-row', { has: page.locator('.file-name', { hasText: /^Archive$/ }) });
    await folder.waitFor();
    await folder.click();
    await page.waitForFunction(() => /Archive/.test(document.getElementById('result-count').textContent)
      && document.querySelectorAll('#results-body tr.file-row').length > 0);
    const inArchive = await rowNames(page);
    assert.ok(inArchive.includes('old-a.txt') && inArchive.includes('old-b.bin'), inArchive.join());
    assert.ok(!inArchive.includes('draft-deleted.txt'));
    const sub = await page.$$eval('#results-body tr.directory-row .file-name', (els) => els.map((e) => e.textContent));
    assert.ok(sub.includes('Inner'), sub.join());
    await shot(page, 'by-folder.png');
    await page.click('#group-by-type');
    await page.click('#category-nav [data-category="All"]');
    await page.waitForFunction(() => /^\d+ deleted candidates/.test(document.getElementById('result-count').textContent));
  });

  test('the filter and the sort change what the back end lists', async () => {
    await page.fill('#query', 'old-');
    await page.waitForFunction(() => {
      const names = [...document.querySelectorAll('#results-body tr.file-row .file-name')].map((e) => e.textContent);
      return names.length > 0 && names.every((n) => n.includes('old-'));
    });
    // Sorted by the back end; the type view then groups the page by kind, keeping
    // that order inside each group.
    const texts = () => page.$$eval('#results-body tr.file-row .file-name', (els) => els.map((e) => e.textContent).filter((n) => n.endsWith('.txt')));
    await page.selectOption('#sort-by', 'size');
    await page.waitForFunction(() => [...document.querySelectorAll('#results-body tr.file-row .file-name')].map((e) => e.textContent).filter((n) => n.endsWith('.txt')).join() === 'old-c.txt,old-a.txt');
    await page.click('#sort-dir');
    await page.waitForFunction(() => [...document.querySelectorAll('#results-body tr.file-row .file-name')].map((e) => e.textContent).filter((n) => n.endsWith('.txt')).join() === 'old-a.txt,old-c.txt');
    assert.deepEqual(await texts(), ['old-a.txt', 'old-c.txt']);
    assert.equal(await page.getAttribute('#sort-dir', 'aria-label'), 'Descending');
    await page.fill('#query', 'no-such-name');
    await page.waitForFunction(() => /^No deleted candidates/.test(document.querySelector('#results-body .empty-row')?.textContent ?? ''));
    await page.fill('#query', '');
    await page.click('#sort-dir');
    await page.selectOption('#sort-by', 'name');
    await page.waitForFunction(() => document.querySelectorAll('#results-body tr.file-row').length >= 5
      && document.getElementById('sort-dir').getAttribute('aria-label') === 'Ascending');
  });

  test('preview shows text as text and other bytes as hex', async () => {
    await (await rowByName(page, 'draft-deleted.txt')).click();
    const text = page.locator('#preview-content.text-preview pre');
    await text.waitFor();
    assert.match(await text.textContent(), /the quick brown fox/);
    assert.equal(await page.locator('#details .detail-head strong').textContent(), 'draft-deleted.txt');
    await shot(page, 'preview.png');
    await (await rowByName(page, 'old-b.bin')).click();
    const hex = page.locator('#preview-content.hex-preview pre');
    await hex.waitFor();
    assert.match(await hex.textContent(), /^00000000  ([0-9a-f]{2} ){15}[0-9a-f]{2}  .{16}\n00000010  /);
  });

  test('the context menu ticks the row and offers its recovery; Escape closes it', async () => {
    const row = await rowByName(page, 'old-a.txt');
    await rightClick(page, row.locator('.file-name'));
    const item = page.locator('#context-menu.visible button[role="menuitem"]');
    await item.waitFor();
    assert.equal(await item.textContent(), 'Recover Selected Files (1)');
    assert.equal(await item.isEnabled(), true);
    assert.equal(await row.locator('input[type="checkbox"]').isChecked(), true);
    assert.equal(await page.locator('#selected-count').textContent(), '1 selected');
    await page.keyboard.press('Escape');
    await page.waitForSelector('#context-menu.visible', { state: 'detached', timeout: LONG }).catch(() => {});
    assert.equal(await page.locator('#context-menu').evaluate((e) => e.classList.contains('visible')), false);
  });

  test('recovery writes the ticked files byte for byte and lists them on the recovered tab', async () => {
    const expected = deletedFiles();
    const want = [...deletedFiles().keys()];
    for (const name of want) {
      const box = (await rowByName(page, name)).locator('input[type="checkbox"]');
      if (!(await box.isChecked())) await box.check();
    }
    assert.equal(await page.locator('#selected-count').textContent(), `${want.length} selected`);
    const out = path.join(work, 'recovered');
    fs.mkdirSync(out);
    await page.click('#recover');
    const call = await waitDialog(host, 'dialog_open');
    assert.equal(call.args.directory, true);
    assert.equal(call.args.title, `Select recovery destination for ${want.length} files`);
    await host.answer(out);
    assert.equal(await waitStatus(page, /^Recovered|^Failed/), `Recovered ${want.length} files`);
    const written = fs.readdirSync(out).sort();
    assert.deepEqual(written, [...want].sort());
    for (const name of want) {
      assert.equal(sha256File(path.join(out, name)), expected.get(name).sha256, `${name} is byte-exact`);
    }
    // The page moved to the recovered tab, which lists each file with its digest.
    assert.equal(await page.getAttribute('#recovered-tab', 'aria-selected'), 'true');
    assert.equal(await page.locator('#result-count').textContent(), `${want.length} recovered files`);
    const rows = await page.$$eval('#results-body tr.recovered-row', (trs) => trs.map((tr) => ({
      name: tr.querySelector('.file-name').textContent,
      saved: tr.querySelectorAll('.path-cell')[1].textContent,
      sha: tr.querySelector('code').getAttribute('title'),
    })));
    assert.equal(rows.length, want.length);
    for (const r of rows) {
      assert.equal(r.sha, expected.get(r.name).sha256);
      assert.equal(r.saved, path.join(out, r.name));
    }
    assert.equal(await page.locator('#recover').isDisabled(), true, 'recovery is off on the recovered tab');
    await shot(page, 'recovered.png');
    await page.click('#results-tab');
    await page.waitForSelector('#results-tab.active');
  });

  test('both report formats hold the saved report', async () => {
    const sessions = path.join(dataDir, 'vantrove', 'sessions');
    const saved = fs.readdirSync(sessions).filter((f) => f.endsWith('.json'));
    assert.equal(saved.length, 1, 'the completed quick scan was saved');
    const report = JSON.parse(fs.readFileSync(path.join(sessions, saved[0]), 'utf8'));
    // The session file carries its candidate count ahead of the candidates, so the
    // session list can be read from each file's head; the report itself has no such key.
    assert.equal(report.result_count, report.results.length);
    delete report.result_count;
    for (const format of ['json', 'csv']) {
      const target = path.join(work, `report.${format}`);
      await page.click('#export-report');
      const call = await waitDialog(host, 'dialog_save');
      assert.equal(call.args.title, 'Export scan report');
      const mark = await statusMark(page);
      await host.answer(target);
      const status = await waitStatus(page, /^Report exported|^Failed to export report/, mark);
      assert.equal(status, `Report exported: ${target}`);
      const bytes = fs.readFileSync(target);
      if (format === 'json') {
        assert.deepEqual(JSON.parse(bytes.toString('utf8')), report);
      } else {
        assert.deepEqual([...bytes.subarray(0, 3)], [0xef, 0xbb, 0xbf]);
        const rows = parseCsv(bytes.subarray(3).toString('utf8'));
        assert.equal(rows[0].join(','), 'id,path,name,extension,content_kind,size,state,quality,source,record_number,created_ms,modified_ms,accessed_ms,notes');
        assert.deepEqual(rows.slice(1).map((r) => [r[0], r[1], r[2], Number(r[5])]),
          report.results.map((f) => [f.id, f.path, f.name, f.size]));
      }
    }
  });

  test('the saved session is listed, loads in a fresh host and is deleted', async () => {
    const before = await rowNames(page);
    await page.click('#back-to-home');
    await page.click('#open-sessions');
    const item = page.locator('#session-content .session-item');
    await item.first().waitFor();
    assert.equal(await item.count(), 1);
    assert.equal(await item.locator('.session-title-text').textContent(), 'ntfs-basic.img @ 0x0 · NTFS');
    assert.match(await item.locator('.session-meta').textContent(), / · \d+ candidates · /);
    await page.click('#session-close');

    // A new process: nothing of the first one's state but its saved sessions.
    assert.deepEqual(errors, []);
    assert.deepEqual(await cspReports(page), []);
    await browser.close();
    await host.stop();
    host = await startHost(dataDir);
    browser = await launchBrowser();
    ({ page, errors } = await openPage(browser, host));
    await page.click('#open-sessions');
    await page.locator('#session-content [data-session-load]').first().click();
    await waitStatus(page, 'Saved session loaded (snapshot-based candidates may not support preview/recovery)');
    await page.click('#group-by-type');
    await page.waitForFunction((n) => document.querySelectorAll('#results-body tr.file-row').length === n, before.length);
    assert.deepEqual((await rowNames(page)).sort(), [...before].sort());
    await (await rowByName(page, 'draft-deleted.txt')).click();
    await page.locator('#preview-content.text-preview pre').waitFor();

    await page.click('#back-to-home');
    await page.click('#open-sessions');
    await page.locator('#session-content [data-session-delete]').first().click();
    await page.waitForFunction(() => /^No saved sessions yet/.test(document.querySelector('#session-content .modal-hint')?.textContent ?? ''));
    assert.deepEqual(fs.readdirSync(path.join(dataDir, 'vantrove', 'sessions')).filter((f) => f.endsWith('.json')), []);
    await page.click('#session-close');
  });

  test('no page error and no blocked content', async () => {
    assert.deepEqual(errors, []);
    assert.deepEqual(await cspReports(page), []);
  });
});
