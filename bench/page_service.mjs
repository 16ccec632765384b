// Figures of the web service and the demonstration mode (a bench, not a test: it
// prints figures and asserts nothing).
//   - trackEvent: time the call takes before it returns (node, the page's own
//     function, storage in memory, a send that never settles and one that does);
//   - page start to volume list drawn in chromium with no service, and with a
//     service whose configuration request hangs (it must not be waited for);
//   - demonstration mode: page start to the sample volumes, and a simulated scan
//     from the click to "Scan complete".
//
//   VTR_PAGE_HOST=build/release/tests/page/vtr-page-host node bench/page_service.mjs
import { performance } from 'node:perf_hooks';
import { launchBrowser, missing, openPage, startHost, tempDir, waitStatus } from '../tests/page/browser/harness.mjs';
import { startTestService } from '../tests/page/browser/test-service.mjs';
import { setServiceBase, setServiceIo, trackEvent } from '../ui/src/service.js';

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const p99 = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length * 0.99)];
const fmt = (xs, unit = 'ms', k = 1) => `median ${(median(xs) * k).toFixed(3)} ${unit}, p99 ${(p99(xs) * k).toFixed(3)} ${unit}, `
  + `max ${(Math.max(...xs) * k).toFixed(3)} ${unit} (n=${xs.length})`;

function benchTrackEvent() {
  const values = new Map();
  const storage = { getItem: (key) => values.get(key) ?? null, setItem: (key, v) => values.set(key, String(v)) };
  setServiceBase('http://127.0.0.1:9/api');
  const details = { message: 'm'.repeat(300), fsType: 'NTFS', mediaKind: 'Ssd', isSystem: false, supported: true, totalGb: 477 };
  for (const [name, fetch] of [['send never settles', () => new Promise(() => {})], ['send settles', () => Promise.resolve({})]]) {
    setServiceIo({ storage: () => storage, fetch, platform: () => 'Linux x86_64' });
    const times = [];
    for (let i = 0; i < 20000; i += 1) {
      const t = performance.now();
      trackEvent('scan.failed', details);
      times.push(performance.now() - t);
    }
    console.log(`trackEvent (${name}): ${fmt(times.slice(1000), 'µs', 1000)}`);
  }
  setServiceBase('');
}

async function benchPages() {
  const why = missing();
  if (why) {
    console.error(`page figures skipped: ${why}`);
    return;
  }
  const dataDir = tempDir('bench-svc');
  const host = await startHost(dataDir);
  const service = await startTestService();
  const browser = await launchBrowser();
  try {
    for (const [name, base] of [['no service', ''], ['configuration stalled', service.base]]) {
      service.answerConfig(base ? { stall: true } : {});
      const times = [];
      for (let i = 0; i < 5; i += 1) {
        const { page, context } = await openPage(browser, host, { serviceBase: base });
        times.push(await page.evaluate(() => performance.now()));
        await context.close();
      }
      console.log(`page start to volume list (upper bound: measured when seen), ${name}: ${fmt(times)}`);
    }
    const lists = [];
    const scans = [];
    for (let i = 0; i < 3; i += 1) {
      await host.control('service-base', { base: '' });
      const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
      const page = await context.newPage();
      await page.goto(`${host.base}/index.html`);
      await waitStatus(page, /^Detected 3 volumes$/);
      lists.push(await page.evaluate(() => performance.now()));
      const t = await page.evaluate(() => performance.now());
      await page.locator('#drive-grid .drive-tile').nth(1).click();
      await waitStatus(page, /^Scan complete/);
      scans.push(await page.evaluate(() => performance.now()) - t);
      await context.close();
    }
    console.log(`demonstration mode, page start to sample volumes: ${fmt(lists)}`);
    console.log(`demonstration mode, simulated scan from click to "Scan complete": ${fmt(scans)}`);
  } finally {
    await browser.close();
    await host.stop();
    await service.stop();
  }
}

benchTrackEvent();
await benchPages();
