// Shared by the browser tests: starts vtr-page-host (the real command queue and
// dispatcher behind a loopback HTTP server), drives Debian's chromium through
// playwright-core, injects the window's own bridge script with a fetch transport,
// and waits for states the page shows. Nothing here stubs a command: every call the
// page makes reaches the real back end.
import { spawn, execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { chromium } from 'playwright-core';

export const HOST = process.env.VTR_PAGE_HOST;
export const FIXTURES = process.env.VTR_FIXTURE_DIR;
export const ARTIFACTS = process.env.VTR_PAGE_ARTIFACTS || path.join(os.tmpdir(), 'vtr-page-artifacts');

// Every wait is bounded, and generously: the suite may share a loaded 2-core machine
// with sanitizer builds. A wait ends as soon as the state shows.
export const LONG = Number(process.env.VTR_PAGE_WAIT_MS) || 240_000;

export function fixture(name) {
  return FIXTURES ? path.join(FIXTURES, name) : null;
}

// Why a test cannot run here, or null when it can.
export function missing(...images) {
  if (!HOST || !fs.existsSync(HOST)) return 'VTR_PAGE_HOST is not set to the built vtr-page-host';
  if (!fs.existsSync('/usr/bin/chromium')) return '/usr/bin/chromium is not installed (scripts/setup)';
  for (const image of images) {
    const p = fixture(image);
    if (!p || !fs.existsSync(p)) return `fixture ${image} is not built (fixtures need root)`;
  }
  return null;
}

export function tempDir(tag) {
  return fs.mkdtempSync(path.join(os.tmpdir(), `vtr-page-${tag}-`));
}

export function sha256File(file) {
  return createHash('sha256').update(fs.readFileSync(file)).digest('hex');
}

// The manifest of a fixture image: path -> {size, sha256, state, note}.
export function readManifest(image) {
  const lines = fs.readFileSync(`${fixture(image)}.manifest.tsv`, 'utf8').split('\n').filter(Boolean);
  const out = new Map();
  for (const line of lines.slice(1)) {
    const [p, size, sha256, state, note] = line.split('\t');
    out.set(p, { size: Number(size), sha256, state, note: note ?? '' });
  }
  return out;
}

// One running vtr-page-host. `dataDir` holds its saved sessions (XDG_DATA_HOME), so
// a second host given the same folder sees the first one's sessions.
// `port` restarts a host where the page already is, so the page's next call reaches
// a process that knows nothing of the previous one's scans.
// `extraEnv` adds to (or, with undefined values, takes from) the host's environment.
export async function startHost(dataDir, askedPort = 0, extraEnv = {}) {
  const env = { ...process.env, XDG_DATA_HOME: dataDir, HOME: dataDir, ...extraEnv };
  for (const [name, value] of Object.entries(env)) if (value === undefined) delete env[name];
  delete env.APPDATA;
  const child = spawn(HOST, ['--port', String(askedPort)], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  const port = await new Promise((resolve, reject) => {
    const lines = createInterface({ input: child.stdout });
    lines.on('line', (line) => {
      const m = /^PORT (\d+)$/.exec(line);
      if (m) resolve(Number(m[1]));
    });
    child.on('exit', (code) => reject(new Error(`vtr-page-host exited with ${code}: ${stderr}`)));
  });
  const base = `http://127.0.0.1:${port}`;
  const control = async (what, body) => {
    const reply = await fetch(`${base}/control/${what}`, { method: 'POST', body: body === undefined ? '' : JSON.stringify(body) });
    return reply.json();
  };
  return {
    base,
    port,
    child,
    // Calls a command the way the page does, for a test that sets the back end up.
    invoke: async (cmd, args) => (await fetch(`${base}/invoke`, { method: 'POST', body: JSON.stringify({ cmd, args }) })).json(),
    control,
    // Queues the answer of the next native dialog (a path, true/false, or null for
    // a cancelled dialog).
    answer: (value) => control('dialog', { value }),
    calls: async () => (await control('log')).calls,
    stderr: () => stderr,
    async stop() {
      if (child.exitCode !== null || child.signalCode !== null) return;
      const gone = new Promise((resolve) => child.once('exit', resolve));
      child.kill('SIGTERM');
      await gone;
    },
  };
}

let bridgeText = null;
async function bridgeScript(host) {
  if (bridgeText === null) bridgeText = await (await fetch(`${host.base}/__bridge.js`)).text();
  return bridgeText;
}

export async function launchBrowser() {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
}

// With a web service: the events in the order the page sent them, and a flag set
// once the configuration request has settled and the page has acted on it (its
// merge, or its "config.load_failed" send), since a reply that changes nothing
// shows nothing.
const SERVICE_WATCH = `globalThis.__sentEvents = [];
globalThis.__configSettled = false;
{
  const settle = () => setTimeout(() => { globalThis.__configSettled = true; }, 0);
  const original = globalThis.fetch.bind(globalThis);
  globalThis.fetch = (url, init) => {
    const u = String(url);
    if (u.endsWith('/events') && init && typeof init.body === 'string') globalThis.__sentEvents.push(JSON.parse(init.body));
    const reply = original(url, init);
    if (!u.endsWith('/config')) return reply;
    return reply.then((r) => {
      if (!r.ok) { settle(); return r; }
      const json = r.json.bind(r);
      r.json = () => json().finally(settle);
      return r;
    }, (e) => { settle(); throw e; });
  };
}`;

// Opens the page of `host` in a fresh browser context with the bridge injected the
// way the window injects it. Page errors and CSP reports are collected: a test ends
// by checking both are empty. `serviceBase` gives the bridge (and the host's policy
// header) a web service, as the window does for a configured run; `bridge: false`
// opens the page as an ordinary browser would (demonstration mode). `requests`
// lists every address the page asked for.
// `shell`, a script defining globalThis.__vantroveShellCall(text), answers the
// calls that the window answers itself (an envelope text; undefined passes the call
// on to the host), as a test of a page loaded anew needs. The page is ready once its
// status line matches `ready`.
export async function openPage(browser, host, {
  width = 1280, height = 800, serviceBase = '', bridge = true, context: shared = null, shell = '',
  ready = /^Detected \d+ volumes$|failed|error/i,
} = {}) {
  const context = shared ?? await browser.newContext({ viewport: { width, height }, acceptDownloads: false });
  const page = await context.newPage();
  await host.control('service-base', { base: serviceBase });
  const collect = `globalThis.__cspReports = [];
document.addEventListener('securitypolicyviolation', (e) => globalThis.__cspReports.push(e.violatedDirective + ' ' + e.blockedURI));`;
  if (bridge) {
    const script = await bridgeScript(host);
    await page.addInitScript({
      // globalThis.__onReply, when a bench sets it, sees each call and its reply text
      // as the reply arrives, before the page does.
      content: `${shell}
globalThis.__vantroveTransport = (text) => {
  const own = typeof globalThis.__vantroveShellCall === 'function' ? globalThis.__vantroveShellCall(text) : undefined;
  if (own !== undefined) return Promise.resolve(own);
  return fetch('/invoke', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: text })
    .then((r) => r.text())
    .then((reply) => { if (typeof globalThis.__onReply === 'function') globalThis.__onReply(text, reply); return reply; });
};
${serviceBase ? `globalThis.__vantroveServiceBase = ${JSON.stringify(serviceBase)};\n${SERVICE_WATCH}` : ''}
${collect}
${script}`,
    });
  } else {
    await page.addInitScript({ content: collect });
  }
  const errors = [];
  const requests = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('request', (r) => requests.push(r.url()));
  page.setDefaultTimeout(LONG);
  await page.goto(`${host.base}/index.html`);
  await waitStatus(page, ready);
  return { page, context, errors, requests };
}

export async function cspReports(page) {
  return page.evaluate(() => globalThis.__cspReports);
}

export function statusText(page) {
  return page.locator('#status .status-message').textContent();
}

// A mark of the status line's drawings so far: `waitStatus(page, pattern, mark)`
// then accepts only a status drawn after the mark, not one left by an earlier step.
export function statusMark(page) {
  return page.evaluate(() => {
    if (globalThis.__statusDrawn === undefined) {
      globalThis.__statusDrawn = 0;
      new MutationObserver(() => { globalThis.__statusDrawn += 1; })
        .observe(document.getElementById('status'), { childList: true, subtree: true, characterData: true });
    }
    return globalThis.__statusDrawn;
  });
}

// Waits until the status line matches `pattern` (a RegExp or an exact text), drawn
// after `mark` when one is given.
export async function waitStatus(page, pattern, mark = null, timeout = LONG) {
  const source = pattern instanceof RegExp ? pattern.source : null;
  const flags = pattern instanceof RegExp ? pattern.flags : '';
  const exact = pattern instanceof RegExp ? null : pattern;
  try {
    await page.waitForFunction(([src, fl, ex, after]) => {
      if (after !== null && !(globalThis.__statusDrawn > after)) return false;
      const el = document.querySelector('#status .status-message');
      if (!el) return false;
      return ex !== null ? el.textContent === ex : new RegExp(src, fl).test(el.textContent);
    }, [source, flags, exact, mark], { timeout, polling: 50 });
  } catch (error) {
    throw new Error(`status never matched ${pattern}; it reads "${await statusText(page).catch(() => '?')}"`);
  }
  return statusText(page);
}

// Waits until the host has a dialog request waiting (so an answer queued now is the
// answer of that dialog) and returns its call record.
export async function waitDialog(host, cmd, timeout = LONG) {
  const end = Date.now() + timeout;
  for (;;) {
    const log = await host.control('log');
    if (log.dialogsWaiting > 0) {
      const call = [...log.calls].reverse().find((c) => c.cmd === cmd && c.end === undefined);
      if (call) return call;
    }
    if (Date.now() > end) throw new Error(`no ${cmd} dialog was asked for`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// Opens an image through the "Open Disk Image…" button and the native dialog; the
// probe's volumes join the list.
export async function openImage(page, host, imagePath) {
  if (!(await page.evaluate(() => document.body.classList.contains('home-view')))) await page.click('#back-to-home');
  await page.click('#open-image');
  await waitDialog(host, 'dialog_open');
  const mark = await statusMark(page);
  await host.answer(imagePath);
  return waitStatus(page, /^Found \d+ volumes in the image|^Failed to open disk image/, mark);
}

// Starts a quick scan of the first tile of `imagePath` and waits for its end.
export async function quickScanImage(page, host, imagePath) {
  const probed = await openImage(page, host, imagePath);
  if (!probed.startsWith('Found')) throw new Error(probed);
  // The probe selects the image's first tile; click that tile by its key, not whichever
  // tile is selected where the pointer lands, and check the scan started on this image:
  // a click taken by a neighbouring tile would scan the wrong source and pass unnoticed.
  const key = `image:${imagePath}:0`;
  const tile = page.locator(`#drive-grid .drive-tile.selected[data-volume-id="${key.replace(/["\\]/g, '\\$&')}"]`);
  const mark = await statusMark(page);
  await tile.click();
  const status = await waitStatus(page, /^Scan complete|^No deleted candidates found|^Scan failed/, mark);
  const start = [...(await host.calls())].reverse().find((c) => c.cmd === 'start_scan_prepared' || c.cmd === 'start_scan');
  const scanned = start?.args?.volume?.id ?? start?.args?.volumeId;
  if (scanned !== imagePath) throw new Error(`the scan started on ${scanned}, not on ${imagePath}`);
  return status;
}

// Waits until the table holds every row of the page drawn last: a long page puts
// the rows out of view in over the frames after the first, its body busy meanwhile.
export function rowsDrawn(page) {
  return page.waitForFunction(() => !document.getElementById('results-body').hasAttribute('aria-busy'), null, { timeout: LONG });
}

// `field` ('name': the name cell's text, 'id': the file id) of every file row, read
// when all rows of the page are in, in the same task as that check (another drawing,
// as a file icon's arrival starts, may begin at any later one).
export async function drawnRows(page, field) {
  const got = await page.waitForFunction((f) => {
    const body = document.getElementById('results-body');
    if (body.hasAttribute('aria-busy')) return false;
    return [...body.querySelectorAll('tr.file-row')].map((tr) => (f === 'id' ? tr.dataset.fileId : tr.querySelector('.file-name').textContent));
  }, field, { timeout: LONG });
  return got.jsonValue();
}

// Texts of the file rows shown now, once all are in: name cell of each row.
export function rowNames(page) {
  return drawnRows(page, 'name');
}

// Switches to the directory view and finds the folder holding the most candidates
// in the tree ({ path, n }); `openBiggestFolder` clicks it.
export async function biggestFolder(page) {
  await page.click('#group-by-directory');
  await page.waitForSelector('#category-nav .directory-tree-item');
  return page.$$eval('#category-nav .directory-tree-item', (bs) => bs
    .map((b) => ({ path: b.dataset.directory, n: Number(b.querySelector('.category-count').textContent) }))
    .filter((x) => x.path && x.path !== '\\')
    .sort((a, b) => b.n - a.n)[0]);
}

export function openBiggestFolder(page, folder) {
  return page.click(`#category-nav .directory-tree-item[data-directory="${folder.path.replace(/\\/g, '\\\\')}"]`);
}

export async function rowByName(page, name) {
  const row = page.locator('#results-body tr.file-row', { has: page.locator('.file-name', { hasText: name }) });
  return row.first();
}

// A right click near the top left of `locator`, once it is in view and the scroll
// that brought it there has been reported: any scroll closes the context menu, as it
// should for the user's own, and a click on the middle of a wide row would scroll
// the table sideways first.
export async function rightClick(page, locator) {
  await locator.scrollIntoViewIfNeeded();
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  await locator.click({ button: 'right', position: { x: 4, y: 4 } });
}

export async function shot(page, name) {
  fs.mkdirSync(ARTIFACTS, { recursive: true });
  await page.screenshot({ path: path.join(ARTIFACTS, name) });
}

export function run(cmd, args, env = process.env) {
  return execFileSync(cmd, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'], env });
}

// The moment an image's writing starts by the clock its NTFS tools are given, as the
// fixture builders (scripts/fixtures/lib.sh) start theirs: a file's times are the
// same whatever the day the test runs, and a later write still carries a later time.
// A test that wants other times sets them on its files.
export const FIXED_CLOCK_MS = Date.UTC(2024, 3, 30, 4, 40);

// The environment that runs mkntfs and ntfs-3g by that clock (libfaketime, which
// scripts/setup installs), set back from the real one by as much as it is now.
function fixedClockEnv() {
  const lib = fs.readdirSync('/usr/lib', { withFileTypes: true })
    .filter((d) => d.isDirectory())
    .map((d) => path.join('/usr/lib', d.name, 'faketime', 'libfaketime.so.1'))
    .find((f) => fs.existsSync(f));
  if (!lib) throw new Error('libfaketime is missing (scripts/setup installs faketime)');
  return {
    ...process.env,
    LD_PRELOAD: [lib, process.env.LD_PRELOAD].filter(Boolean).join(':'),
    // An offset in seconds, its sign always written (a bare number is read as a time).
    FAKETIME: ((s) => (s < 0 ? String(s) : `+${s}`))(Math.round((FIXED_CLOCK_MS - Date.now()) / 1000)),
    FAKETIME_DONT_FAKE_MONOTONIC: '1',
  };
}

// Builds an NTFS image of `size` (a truncate size such as "2T": sparse) at `file`
// through mkntfs and ntfs-3g, by the fixed clock; `populate(mnt)` writes and deletes
// files on the mounted volume. Needs root and FUSE, as the fixture builders do.
export async function makeNtfsImage(file, size, label, populate) {
  const clock = fixedClockEnv();
  run('truncate', ['-s', size, file]);
  run('mkntfs', ['-Q', '-F', '-f', '-c', '4096', '-L', label, file], clock);
  const mnt = fs.mkdtempSync(path.join(path.dirname(file), 'mnt-'));
  const daemon = spawn('ntfs-3g', ['-o', 'no_detach', file, mnt], { stdio: 'ignore', env: clock });
  const exited = new Promise((resolve) => daemon.once('exit', resolve));
  try {
    for (let i = 0; ; i += 1) {
      if (spawnSyncOk('mountpoint', ['-q', mnt])) break;
      if (i > 400 || daemon.exitCode !== null) throw new Error(`ntfs-3g could not mount ${file}`);
      await new Promise((r) => setTimeout(r, 50));
    }
    await populate(mnt);
  } finally {
    run('sync', []);
    if (spawnSyncOk('mountpoint', ['-q', mnt])) run('umount', [mnt]);
    await exited;
    fs.rmdirSync(mnt);
  }
}

function spawnSyncOk(cmd, args) {
  try {
    execFileSync(cmd, args, { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
}

// A host with its own data folder, a browser and the page, plus a work folder: what
// every test file starts with. `endSession` undoes it.
export async function startSession(viewport) {
  const dataDir = tempDir('data');
  const work = tempDir('work');
  const host = await startHost(dataDir);
  const browser = await launchBrowser();
  const { page, errors } = await openPage(browser, host, viewport);
  return { dataDir, work, host, browser, page, errors };
}

export async function endSession({ browser, host, dataDir, work }) {
  await browser?.close();
  await host?.stop();
  for (const d of [dataDir, work]) if (d) fs.rmSync(d, { recursive: true, force: true });
}

// An NTFS image whose folder `folder` ('' for the root) held `count` small text
// files named by `nameOf(i)`, of which those with even numbers are deleted.
export function makeDeletedFilesImage(file, size, label, folder, count, nameOf) {
  return makeNtfsImage(file, size, label, async (mnt) => {
    const dir = path.join(mnt, folder);
    if (folder) fs.mkdirSync(dir);
    for (let i = 0; i < count; i += 1) fs.writeFileSync(path.join(dir, nameOf(i)), `${label} ${i}\n`.repeat(400));
    for (let i = 0; i < count; i += 2) fs.unlinkSync(path.join(dir, nameOf(i)));
  });
}

// Clicks "Full Scan" and answers its question with Yes; returns the question.
export async function startFullScan(page, host) {
  await page.click('#deep-scan');
  const ask = await waitDialog(host, 'dialog_confirm');
  await host.answer(true);
  return ask.args.message;
}

// Waits until the step panel shows a full scan's long step running.
export function waitLongStepRunning(page) {
  return page.waitForFunction(() => [...document.querySelectorAll('#scan-steps .scan-step.running .step-name')]
    .some((e) => /^Scanning (residual MFT|file signatures)$/.test(e.textContent)), null, { timeout: LONG });
}

// Waits for the transitions a view change started (the details pane slides in, the
// results pane's padding follows) and for two frames after them.
export function settled(page) {
  return page.evaluate(async () => {
    await Promise.all(document.getAnimations().filter((a) => a instanceof CSSTransition).map((a) => a.finished.catch(() => {})));
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  });
}

// Waits until the host holds back at least `count` replies (after
// host.control('hold')) and returns its log.
export async function heldReplies(host, count) {
  for (;;) {
    const log = await host.control('log');
    if (log.held >= count) return log;
    await new Promise((r) => setTimeout(r, 50));
  }
}

// Ticks the file rows named `names`, recovers them into a new folder under `work`
// through the native folder dialog and waits for the recovered-files table.
export async function recoverNamed(page, host, work, names) {
  for (const name of names) await (await rowByName(page, name)).locator('input[type="checkbox"]').check();
  const target = fs.mkdtempSync(path.join(work, 'recovered-'));
  await page.click('#recover');
  await waitDialog(host, 'dialog_open');
  await host.answer(target);
  await waitStatus(page, /^Recovered/);
  await page.waitForSelector('#results-body tr.recovered-row');
  return target;
}
