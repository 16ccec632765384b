// Page figures measured in chromium against vtr-page-host (a bench, not a test: it
// prints figures and asserts nothing).
//   - an 800-row result page, from the reply's arrival to the frame that shows it,
//     in the type view (groups, icons) and in the directory view;
//   - typing in the search field: time spent in the page's input handling per key,
//     and whether the last query's page is the one shown;
//   - the progress poll during a running scan: calls in flight at once, interval;
//   - a 32 MiB image previewed: click to the frame after it loaded, and reply to it.
//
//   VTR_PAGE_HOST=build/release/tests/page/vtr-page-host VTR_FIXTURE_DIR=build/release/fixtures \
//     node bench/page_render.mjs [--draw-only]
// Needs root (the running-scan figure builds a sparse NTFS image through ntfs-3g).
import fs from 'node:fs';
import path from 'node:path';
import {
  biggestFolder, endSession, fixture, makeDeletedFilesImage, makeNtfsImage, missing, openBiggestFolder, quickScanImage,
  rowByName, run, startFullScan, startSession, waitLongStepRunning, waitStatus,
} from '../tests/page/browser/harness.mjs';

const why = missing('ntfs-features.img');
if (why) {
  console.error(`page bench: ${why}`);
  process.exit(1);
}

// --draw-only: the two drawing figures alone (no typing, no running scan).
const drawOnly = process.argv.includes('--draw-only');
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const fmt = (xs) => `median ${median(xs).toFixed(1)} ms, max ${Math.max(...xs).toFixed(1)} ms (n=${xs.length})`;

// The draw probe the window bench runs too: arms a one-shot promise of the next
// list_scan_results_page reply's arrival and of the frame after the table's redraw.
const DRAW_PROBE = fs.readFileSync(new URL('./draw_probe.js', import.meta.url), 'utf8');
// Ends in a plain value: playwright would wait on a promise the text ends with.
const armDrawProbe = (page) => page.evaluate(`${DRAW_PROBE}\n0;`);

async function measureDraw(page, action, rounds) {
  const out = [];
  const script = [];
  const render = [];
  const all = [];
  let rows = 0;
  let allRows = 0;
  for (let i = 0; i < rounds; i += 1) {
    await armDrawProbe(page);
    await action(i);
    const r = await page.evaluate(() => globalThis.__draw);
    out.push(r.ms);
    script.push(r.script);
    render.push(r.render);
    all.push(r.all);
    rows = r.rows;
    allRows = r.allRows;
  }
  return { out, rows, script, render, all, allRows };
}

// The first frame (the rows in view), its parts: building the rows (reply to rows in
// the document) and style, layout and paint (the frame's start to after it); then
// the frame after the page's last rows went in.
const parts = (m) => `${fmt(m.out)}; rows built: median ${median(m.script).toFixed(1)} ms; style, layout, paint: median ${median(m.render).toFixed(1)} ms; `
  + `all ${m.allRows} rows in: ${fmt(m.all)}`;

const session = await startSession();
const { host, page, work } = session;
try {
  console.log(await quickScanImage(page, host, fixture('ntfs-features.img')));

  await page.click('#group-by-type');
  await page.waitForSelector('#result-pager:not(.hidden)');
  const type = await measureDraw(page, (i) => page.click(i % 2 ? '#result-prev-page' : '#result-next-page'), 12);
  console.log(`type view, ${type.allRows}-row page (${type.rows} file rows in the first frame), reply to first frame: ${parts(type)}`);

  // The directory holding the most candidates, opened from the tree.
  const biggest = await biggestFolder(page);
  const dir = await measureDraw(page, async (i) => {
    if (i === 0) await openBiggestFolder(page, biggest);
    else await page.click(i % 2 ? '#result-next-page' : '#result-prev-page');
  }, 12);
  console.log(`directory view (${biggest.path}, ${biggest.n} candidates), ${dir.allRows}-row page (${dir.rows} file rows in the first frame), reply to first frame: ${parts(dir)}`);

  if (!drawOnly) {
    // Typing: the page's own input handling per key event.
    await page.click('#group-by-type');
    await page.evaluate(() => {
      globalThis.__input = [];
      let start = 0;
      window.addEventListener('input', () => { start = performance.now(); }, true);
      window.addEventListener('input', () => { globalThis.__input.push(performance.now() - start); }, false);
    });
    await host.control('clear-log');
    const query = 'f00';
    await page.locator('#query').pressSequentially(query, { delay: 30 });
    const lastPage = await host.calls().then((calls) => calls.filter((c) => c.cmd === 'list_scan_results_page').at(-1));
    // The rows shown settle on the last query's page (the earlier rows stay until it arrives).
    const settled = await page.waitForFunction((q) => {
      const names = [...document.querySelectorAll('#results-body tr.file-row .file-name')];
      return names.length > 0 && names.every((e) => e.textContent.toLowerCase().includes(q));
    }, query, { timeout: 60000 }).then(() => true, () => false);
    const inputMs = await page.evaluate(() => globalThis.__input);
    console.log(`typing "${query}": input handling ${fmt(inputMs)}; ${query.length} pages asked, last for "${lastPage.args.filter.query}", `
      + `shown rows all match it: ${settled}`);

    // A 32 MiB image previewed: from the click on its row, and from the reply's
    // arrival, to the frame after the image has loaded.
    const pictures = path.join(work, 'picture.img');
    await makeNtfsImage(pictures, '96M', 'pictures', async (mnt) => {
      run('convert', ['-size', '3340x3340', 'gradient:red-blue', '-type', 'TrueColor', `BMP3:${path.join(mnt, 'large.bmp')}`]);
      fs.unlinkSync(path.join(mnt, 'large.bmp'));
    });
    await page.locator('#query').fill('');
    await quickScanImage(page, host, pictures);
    const previewRuns = [];
    for (let i = 0; i < 3; i += 1) {
      await page.evaluate(() => {
        globalThis.__preview = new Promise((resolve) => {
          const clicked = performance.now();
          let arrived = 0;
          globalThis.__onReply = (text) => {
            if (!text.includes('"preview_file_content"')) return;
            globalThis.__onReply = null;
            arrived = performance.now();
          };
          // The details pane (and its preview box) may not exist before the click.
          const shown = () => document.querySelector('#preview-content img.preview-image');
          const before = shown();
          const observer = new MutationObserver(() => {
            const img = shown();
            if (!img || img === before) return;
            observer.disconnect();
            const painted = () => requestAnimationFrame(() => setTimeout(() => {
              const done = performance.now();
              resolve({ click: done - clicked, reply: done - arrived, width: img.naturalWidth });
            }, 0));
            if (img.complete && img.naturalWidth) painted();
            else img.addEventListener('load', painted, { once: true });
          });
          observer.observe(document.body, { childList: true, subtree: true });
        });
      });
      await (await rowByName(page, 'large.bmp')).click();
      previewRuns.push(await page.evaluate(() => globalThis.__preview));
      // Each click on the row reads and shows the preview anew.
    }
    const bmpBytes = 3340 * 3340 * 3 + 54;
    console.log(`${(bmpBytes / 1048576).toFixed(1)} MiB image preview (${previewRuns[0].width} px wide): click to painted `
      + `${fmt(previewRuns.map((r) => r.click))}; reply to painted ${fmt(previewRuns.map((r) => r.reply))}`);

    // The poll during a scan that runs: a full scan of a sparse 2 TiB image.
    const big = path.join(work, 'big.img');
    await makeDeletedFilesImage(big, '2T', 'bigvol', '', 2, (i) => `a${i}.txt`);
    await quickScanImage(page, host, big);
    await startFullScan(page, host);
    await waitLongStepRunning(page);
    await host.control('clear-log');
    await page.waitForTimeout(15000);
    const polls = (await host.calls()).filter((c) => c.cmd === 'get_scan_progress');
    let inFlight = 0;
    const events = polls.flatMap((c) => [[c.start, 1], [c.end ?? Infinity, -1]]).sort((a, b) => a[0] - b[0] || a[1] - b[1]);
    let most = 0;
    for (const [, d] of events) { inFlight += d; most = Math.max(most, inFlight); }
    const gaps = polls.slice(1).map((c, i) => c.start - polls[i].start);
    console.log(`progress poll over 15 s of a running scan: ${polls.length} calls, at most ${most} in flight, interval ${fmt(gaps)}`);
    await page.click('#stop-scan');
    await waitStatus(page, /^Scan stopped/);
  }
} finally {
  await endSession(session);
}
