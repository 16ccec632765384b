// The window as a first-time user meets it, at its own size: errors raised in the
// home view are shown there, a loaded saved session shows no steps of an earlier
// scan and rescans its own source (or says it cannot), and the end of a scan counts
// what it found whatever the filters hide, a source filter that the next volume
// cannot yield being dropped rather than emptying its list; as the filters change,
// that count of what they hide follows them, and a table they empty says so.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import {
  endSession, fixture, missing, openImage, openPage, quickScanImage, startHost, startSession, statusMark, statusText,
  waitDialog, waitStatus,
} from './harness.mjs';
import { startTestService } from './test-service.mjs';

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

// Whether the status line can be seen: laid out, inside the window and not covered.
function statusSeen(page) {
  return page.evaluate(() => {
    const el = document.getElementById('status');
    const r = el.getBoundingClientRect();
    const hit = document.elementFromPoint(r.left + Math.min(30, r.width / 2), r.top + r.height / 2);
    return {
      homeView: document.body.classList.contains('home-view'),
      error: el.classList.contains('error'),
      laidOut: r.width > 0 && r.height > 0,
      inWindow: r.top >= 0 && r.left >= 0 && r.bottom <= innerHeight && r.right <= innerWidth,
      uncovered: !!hit && el.contains(hit),
    };
  });
}

const SEEN = { homeView: true, error: true, laidOut: true, inWindow: true, uncovered: true };

function lastCall(calls, ...cmds) {
  return [...calls].reverse().find((c) => cmds.includes(c.cmd));
}

function startCalls(calls) {
  return calls.filter((c) => c.cmd === 'start_scan' || c.cmd === 'start_scan_prepared').length;
}

describe('first use', { skip: why ?? false }, () => {
  let session;

  before(async () => {
    session = await startSession(VIEW);
  });

  after(() => endSession(session ?? {}));

  test('an error raised in the home view is shown there', async () => {
    const { page, work } = session;
    const openFails = (answer) => async () => {
      await page.click('#open-image');
      await waitDialog(session.host, 'dialog_open');
      await session.host.answer(answer);
    };
    const cases = [
      { name: 'an image that cannot be read', act: openFails('/proc/self/mem'), status: /^Failed to open disk image: .*Illegal seek/ },
      { name: 'a typed file that does not exist', act: openFails(path.join(work, 'no-such-disk.img')), status: /^Failed to open disk image: / },
      {
        name: 'a volume listing that fails',
        act: async () => {
          await session.host.stop();
          await page.click('#drive-home-refresh');
        },
        status: /.+/,
      },
    ];
    for (const c of cases) {
      const mark = await statusMark(page);
      await c.act();
      await page.waitForFunction((after) => globalThis.__statusDrawn > after && document.getElementById('status').classList.contains('error'),
        mark);
      assert.match(await page.locator('#status .status-message').textContent(), c.status, c.name);
      assert.deepEqual(await statusSeen(page), SEEN, c.name);
    }
    // The back end again, where the page is.
    session.host = await startHost(session.dataDir, session.host.port);

    // A help link that the program may not open, on a page whose web service names it.
    const service = await startTestService();
    try {
      service.answerConfig({ body: JSON.stringify({ legal: { termsUrl: 'https://evil.example/terms' } }) });
      const { page: served, context } = await openPage(session.browser, session.host, { ...VIEW, serviceBase: service.base });
      await served.waitForFunction(() => globalThis.__configSettled === true);
      const mark = await statusMark(served);
      await served.click('#help-button');
      await served.click('#help-terms');
      assert.match(await waitStatus(served, /^Failed to open/, mark), /^Failed to open the Terms of Service: /);
      assert.deepEqual(await statusSeen(served), SEEN, 'a help link that cannot be opened');
      await context.close();
    } finally {
      await session.host.control('service-base', { base: '' });
      await service.stop();
    }
  });

  test('a loaded session shows none of the steps of the scan shown before it', async () => {
    const { page, host } = session;
    assert.match(await quickScanImage(page, host, fixture('ntfs-basic.img')), /^Scan complete/);
    const shown = await stepsShown(page);
    assert.ok(shown.visible && shown.steps > 0, JSON.stringify(shown));
    assert.match(await loadSessionOf(page, 'ntfs-basic.img @ 0x0'), /^Saved session loaded/);
    assert.deepEqual(await stepsShown(page), { visible: false, steps: 0 });
  });

  test('a source filter the next volume cannot yield is dropped; the end of a scan counts what it found, whatever the filters hide', async () => {
    const { page, host } = session;
    // A source filter chosen on an NTFS volume, which an ext4 volume cannot yield.
    assert.match(await quickScanImage(page, host, fixture('ntfs-basic.img')), /^Scan complete/);
    await page.selectOption('#source-filter', 'Mft');
    await page.waitForFunction(() => /deleted candidates/.test(document.getElementById('result-count').textContent));
    const status = await quickScanImage(page, host, fixture('ext4.img'));
    const scanId = lastCall(await host.calls(), 'get_scan_progress').args.scanId;
    const all = { query: null, quality: null, source: null, category: null, directory: null, view_mode: 'type', sort_by: 'name', sort_dir: 'asc' };
    const found = (await host.invoke('list_scan_results_page', { scanId, filter: all, offset: 0, limit: 800 })).value.total;
    assert.ok(found > 0, 'the ext4 image holds deleted files');
    assert.equal(status, `Scan complete: found ${found} deleted candidates`);
    assert.equal(await page.inputValue('#source-filter'), 'All');
    assert.equal(await page.evaluate(() => document.querySelectorAll('#results-body tr.directory-row, #results-body tr.file-row').length > 0), true);

    // A filter that can apply but hides every candidate: the scan still found them.
    await page.fill('#query', 'no-name-holds-this');
    const mark = await statusMark(page);
    await page.click('#start-scan');
    assert.equal(await waitStatus(page, /^Scan complete|^No deleted candidates found/, mark),
      `Scan complete: found ${found} deleted candidates, ${found} hidden by the filters`);
    await page.fill('#query', '');

    // A saved session of the ext4 image loaded under an NTFS-only source filter.
    await page.selectOption('#source-filter', 'NtfsUsn');
    assert.match(await loadSessionOf(page, 'ext4.img @ 0x0'), /^Saved session loaded/);
    assert.equal(await page.inputValue('#source-filter'), 'All');
    await page.waitForSelector('#results-body tr.directory-row, #results-body tr.file-row');
  });

  test('Rescan Current Volume after loading a saved session rescans its source, or says it is not at hand', async () => {
    const { browser, host } = session;
    const ext4 = fixture('ext4.img');
    assert.match(await quickScanImage(session.page, host, ext4), /^Scan complete/, 'a session of the image is saved');
    // A new run of the page: the volume list holds no image.
    const { page, context } = await openPage(browser, host, VIEW);
    assert.match(await loadSessionOf(page, 'ext4.img @ 0x0'), /^Saved session loaded/);
    const rows = await page.locator('#results-body tr').count();
    const starts = startCalls(await host.calls());
    const mark = await statusMark(page);
    await page.click('#start-scan');
    assert.equal(await waitStatus(page, /^Cannot rescan|^Background quick scan started|^Select|^Scan/, mark),
      'Cannot rescan: the source of this saved session (ext4.img @ 0x0) is not in the volume list; open it to scan it again');
    assert.equal(startCalls(await host.calls()), starts, 'nothing was scanned');
    assert.equal(await page.locator('#results-body tr').count(), rows, 'the session is still shown');

    // With the image open, but another one selected, the session's own source is scanned.
    await openImage(page, host, ext4);
    await openImage(page, host, fixture('ntfs-basic.img'));
    assert.match(await loadSessionOf(page, 'ext4.img @ 0x0'), /^Saved session loaded/);
    const again = await statusMark(page);
    await page.click('#start-scan');
    await waitStatus(page, /^Scan complete|^No deleted candidates found|^Scan failed/, again);
    const start = lastCall(await host.calls(), 'start_scan', 'start_scan_prepared');
    assert.equal(start.args?.volume?.id ?? start.args?.volumeId, ext4);
    await context.close();
  });

  test('as the filters change, the end-of-scan status counts what they hide, and a table they empty says so', async () => {
    const { page, host } = session;
    const image = fixture('ntfs-basic.img');
    const found = Number(/^Scan complete: found (\d+) deleted candidates$/.exec(await quickScanImage(page, host, image))?.[1]);
    assert.ok(found > 1, 'the image holds deleted files');
    const complete = (hidden) => `Scan complete: found ${found} deleted candidates${hidden ? `, ${hidden} hidden by the filters` : ''}`;
    const FILTERED_EMPTY = 'No deleted candidates match the search and filters; clear them to show every candidate.';
    const emptyRow = () => page.locator('#results-body .empty-row').textContent();

    // A search set before the scan hides all it finds.
    await page.fill('#query', 'no-name-holds-this');
    const mark = await statusMark(page);
    await page.click('#start-scan');
    assert.equal(await waitStatus(page, /^Scan complete|^No deleted candidates found/, mark), complete(found));
    assert.equal(await emptyRow(), FILTERED_EMPTY);

    // Cleared, then a quality filter that hides all but one: the count follows each
    // change, read once its page is drawn.
    await page.click('#group-by-type');
    const shows = async (n) => {
      await page.waitForFunction((want) => document.getElementById('result-count').textContent.startsWith(`${want} deleted candidates`), n);
      return statusText(page);
    };
    await page.fill('#query', '');
    assert.equal(await shows(found), complete(0));
    await page.selectOption('#quality-filter', 'OverwrittenRisk');
    assert.equal(await shows(1), complete(found - 1));
    await page.fill('#query', 'no-name-holds-this');
    assert.equal(await shows(0), complete(found));
    assert.equal(await emptyRow(), FILTERED_EMPTY);
    await page.fill('#query', '');
    await page.selectOption('#quality-filter', 'All');
    assert.equal(await shows(found), complete(0));
  });
});
