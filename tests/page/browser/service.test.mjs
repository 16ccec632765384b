// The maker's web service against a loopback stand-in (test-service.mjs): with no
// base configured the page's whole main flow sends nothing anywhere and stores no
// install id; with a base the configuration is merged or refused as a whole, the
// support block shows what was served (escaped, the image over https only), events
// carry their records in the order the page sent them, and a stalled service
// delays nothing. Every command still reaches the real back end through the host.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  cspReports, endSession, fixture, launchBrowser, makeNtfsImage, missing, openImage, openPage, rowByName, startHost,
  startSession, statusMark, statusText, tempDir, waitDialog, waitStatus,
} from './harness.mjs';
import { startTestService } from './test-service.mjs';

const IMAGE = 'ntfs-basic.img';
const why = missing(IMAGE);
const INSTALL_KEY = 'vtr.installId';
const DEFAULT_EMAIL = 'support@kestrane.example';
const json = (value) => ({ body: JSON.stringify(value) });

async function supportBlock(page) {
  return page.evaluate(() => {
    const block = document.getElementById('about-support');
    const qr = block.querySelector('.about-support-qr');
    return {
      email: block.querySelector('.about-support-email')?.textContent ?? null,
      qr: qr ? qr.getAttribute('src') : null,
      empty: block.querySelector('.about-support-empty')?.textContent ?? null,
      elements: block.querySelectorAll('*').length,
    };
  });
}

const sentEvents = (page) => page.evaluate(() => globalThis.__sentEvents);

describe('no web service configured', { skip: why ?? false }, () => {
  let session, service;

  before(async () => {
    service = await startTestService();
    session = await startSession();
  });

  after(async () => {
    await endSession(session ?? {});
    await service?.stop();
  });

  test('start-up, scan, preview, recovery, export, sessions, Help and About reach nothing but the page\'s origin', async () => {
    const { page, host, work } = session;
    const requests = [];
    page.on('request', (r) => requests.push(r.url()));
    await openImage(page, host, fixture(IMAGE));
    let mark = await statusMark(page);
    await page.click('#drive-grid .drive-tile.selected');
    await waitStatus(page, /^Scan complete/, mark);
    await page.click('#group-by-type');
    const row = await rowByName(page, 'draft-deleted.txt');
    await row.click();
    await page.locator('#preview-content.text-preview pre').waitFor();
    await row.locator('input[type="checkbox"]').check();
    await page.click('#recover');
    await waitDialog(host, 'dialog_open');
    const out = path.join(work, 'out');
    fs.mkdirSync(out);
    mark = await statusMark(page);
    await host.answer(out);
    await waitStatus(page, /^Recovered 1 files$/, mark);
    await page.click('#results-tab');
    await page.click('#export-report');
    await waitDialog(host, 'dialog_save');
    mark = await statusMark(page);
    await host.answer(path.join(work, 'report.json'));
    await waitStatus(page, /^Report exported/, mark);
    await page.click('#back-to-home');
    await page.click('#open-sessions');
    await page.locator('#session-content .session-item').first().waitFor();
    await page.click('#session-close');
    await page.click('#help-button');
    await page.click('#help-about');
    await page.waitForSelector('#about-modal[aria-hidden="false"]');
    const block = await supportBlock(page);
    assert.equal(block.email, DEFAULT_EMAIL);
    assert.equal(block.empty, 'WeCom QR code has not been configured yet');
    await page.keyboard.press('Escape');

    assert.deepEqual(service.requests, [], 'the service saw nothing');
    const foreign = requests.filter((u) => !u.startsWith(`${host.base}/`) && !/^(data|blob):/.test(u));
    assert.deepEqual(foreign, []);
    assert.ok(requests.some((u) => u === `${host.base}/invoke`), 'the log did record the page\'s own calls');
    assert.equal(await page.evaluate((k) => localStorage.getItem(k), INSTALL_KEY), null);
    assert.equal(await page.evaluate(() => localStorage.length), 0);
    assert.deepEqual(session.errors, []);
    assert.deepEqual(await cspReports(page), []);
  });
});

describe('with a loopback web service', { skip: why ?? false }, () => {
  let host, browser, service, dataDir, work;

  before(async () => {
    dataDir = tempDir('svc-data');
    work = tempDir('svc-work');
    service = await startTestService();
    host = await startHost(dataDir);
    browser = await launchBrowser();
  });

  after(async () => {
    await endSession({ browser, host, dataDir, work });
    await service?.stop();
  });

  // A fresh context (empty storage) on the service; waits until the configuration
  // request has settled in the page.
  async function openOnService(base = service.base) {
    const opened = await openPage(browser, host, { serviceBase: base });
    await opened.context.route('https://qr.kestrane.example/**', (r) => r.fulfill({
      contentType: 'image/png',
      body: Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==', 'base64'),
    }));
    return opened;
  }

  async function aboutAfterConfig(page) {
    await page.waitForFunction(() => globalThis.__configSettled === true);
    await page.click('#help-button');
    await page.click('#help-about');
    await page.waitForSelector('#about-modal[aria-hidden="false"]');
    return supportBlock(page);
  }

  test('configuration replies: merged where valid, the defaults and "config.load_failed" otherwise', async () => {
    const big = 'x'.repeat(5 * 1024 * 1024);
    const table = [
      // name, answer, email, qr (null: none), failure message pattern (null: none)
      ['served values', json({ support: { email: 'help@served.example' } }), 'help@served.example', null, null],
      ['empty e-mail, no legal object', json({ support: { email: '', wecomQrUrl: 'https://qr.kestrane.example/qr.png' } }),
        DEFAULT_EMAIL, 'https://qr.kestrane.example/qr.png', null],
      ['markup in the e-mail', json({ support: { email: '<img src=x onerror="globalThis.__pwned=1">' } }),
        '<img src=x onerror="globalThis.__pwned=1">', null, null],
      ['numbers and booleans', json({ support: { email: 42, wecomQrUrl: false }, legal: true }), '42', null, null],
      ['an array', json([{ support: { email: 'a@b.example' } }]), DEFAULT_EMAIL, null, null],
      ['5 MB', json({ support: { email: 'big@served.example' }, padding: big }), 'big@served.example', null, null],
      ['null', { body: 'null' }, DEFAULT_EMAIL, null, /^the configuration is null$/],
      ['not JSON', { body: '<html>oops</html>', type: 'text/html' }, DEFAULT_EMAIL, null, /JSON|Unexpected/],
      ['status 500', json({ support: { email: 'no@x.example' } }), DEFAULT_EMAIL, null, /^HTTP 500$/],
      ['a redirect to another host', { status: 302, location: `${service.base.replace('127.0.0.1', 'localhost')}/config` },
        DEFAULT_EMAIL, null, /fetch/i],
    ];
    table[8][1].status = 500;
    for (const [name, answer, email, qr, failure] of table) {
      service.clear();
      service.answerConfig(answer);
      const { page, context, errors } = await openOnService();
      const block = await aboutAfterConfig(page);
      assert.equal(block.email, email, name);
      assert.equal(block.qr, qr, name);
      assert.equal(block.empty, qr ? null : 'WeCom QR code has not been configured yet', name);
      const failures = (await sentEvents(page)).filter((e) => e.type === 'config.load_failed');
      if (failure) {
        assert.equal(failures.length, 1, name);
        assert.match(failures[0].details.message, failure, name);
        assert.ok(failures[0].details.message.length <= 240, name);
      } else {
        assert.deepEqual(failures, [], name);
      }
      assert.equal(await page.evaluate(() => globalThis.__pwned), undefined, name);
      assert.deepEqual(errors, [], name);
      const get = service.requests.find((r) => r.method === 'GET');
      assert.equal(get.url, '/api/config', name);
      assert.equal(get.origin, host.base, name);
      if (name !== 'a redirect to another host') assert.deepEqual(await page.evaluate(() => globalThis.__cspReports), [], name);
      await context.close();
    }
  });

  test('the QR image loads only over https: an http or javascript address shows nothing and runs nothing', async () => {
    for (const address of ['http://127.0.0.2:9/qr.png', 'javascript:globalThis.__pwned=1']) {
      service.answerConfig(json({ support: { wecomQrUrl: address } }));
      const { page, context } = await openOnService();
      const block = await aboutAfterConfig(page);
      assert.equal(block.qr, address, 'placed as text, escaped');
      const loaded = await page.locator('.about-support-qr').evaluate((img) => img.complete && img.naturalWidth > 0);
      assert.equal(loaded, false);
      assert.equal(await page.evaluate(() => globalThis.__pwned), undefined);
      await context.close();
    }
  });

  test('configured legal addresses open only through the allow-list', async () => {
    service.answerConfig(json({ legal: { termsUrl: 'https://kestrane.example\\@evil.example/terms', privacyUrl: 'https://evil.example/privacy' } }));
    const { page, context } = await openOnService();
    await page.waitForFunction(() => globalThis.__configSettled === true);
    // Only a merged configuration may be clicked through: the defaults are allowed
    // addresses, which would start this machine's browser.
    assert.deepEqual((await sentEvents(page)).filter((e) => e.type === 'config.load_failed'), []);
    for (const [item, page_name, url] of [['#help-terms', 'Terms of Service', 'https://kestrane.example\\@evil.example/terms'],
      ['#help-privacy', 'Privacy Policy', 'https://evil.example/privacy']]) {
      const mark = await statusMark(page);
      await page.click('#help-button');
      await page.click(item);
      assert.equal(await waitStatus(page, /^Failed to open/, mark),
        `Failed to open the ${page_name}: Unable to open URL: Opening this URL is not allowed`);
      const call = (await host.calls()).filter((c) => c.cmd === 'open_external_url').pop();
      assert.equal(call.args.url, url);
    }
    const events = await sentEvents(page);
    const kinds = events.map((e) => e.type);
    assert.ok(kinds.includes('legal.terms.opened') && kinds.includes('legal.privacy.opened') && kinds.includes('app.error'), kinds.join());
    assert.equal(events.find((e) => e.type === 'legal.privacy.opened').details.url, 'https://evil.example/privacy');
    await context.close();
  });

  test('a stalled configuration delays nothing; a late reply redraws the open About dialog', async () => {
    service.clear();
    service.answerConfig({ stall: true });
    // openPage returns once the volume list is drawn: here while the request hangs.
    const { page, context } = await openOnService();
    await service.waitFor(() => service.heldCount() === 1);
    assert.match(await statusText(page), /^Detected \d+ volumes$/);
    await page.click('#help-button');
    await page.click('#help-about');
    assert.equal((await supportBlock(page)).email, DEFAULT_EMAIL);
    service.release(json({ support: { email: 'late@served.example', wecomQrUrl: 'https://qr.kestrane.example/late.png' } }));
    await page.waitForFunction(() => document.querySelector('#about-support .about-support-email')?.textContent === 'late@served.example');
    assert.equal(await page.getAttribute('#about-modal', 'aria-hidden'), 'false', 'still open');
    assert.equal((await supportBlock(page)).qr, 'https://qr.kestrane.example/late.png');
    await context.close();
  });

  test('a service that is down changes nothing and costs no page error', async () => {
    const gone = await startTestService();
    const base = gone.base;
    await gone.stop();
    const { page, context, errors } = await openOnService(base);
    const block = await aboutAfterConfig(page);
    assert.equal(block.email, DEFAULT_EMAIL);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('events of a scan: records, order, volume details, the install id across reloads', async () => {
    service.clear();
    service.answerConfig(json({}));
    const { page, context, errors } = await openOnService();
    await openImage(page, host, fixture(IMAGE));
    const mark = await statusMark(page);
    await page.click('#drive-grid .drive-tile.selected');
    await waitStatus(page, /^Scan complete/, mark);
    await service.waitFor((rs) => rs.some((r) => r.event?.type === 'scan.completed'), undefined, 'scan.completed');

    const sent = await sentEvents(page);
    const order = sent.map((e) => e.type);
    const at = (t) => order.indexOf(t);
    assert.equal(order[0], 'app.start');
    for (const t of ['volume.loaded', 'image.probed', 'scan.start_requested', 'scan.started', 'scan.completed']) assert.ok(at(t) >= 0, `${t} in ${order}`);
    assert.ok(at('scan.start_requested') < at('scan.started') && at('scan.started') < at('scan.completed'), order.join());
    assert.equal(at('scan.deep_scan_suggested'), -1, 'candidates were found');
    const installId = sent[0].details.installId;
    assert.match(installId, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    for (const e of sent) {
      assert.deepEqual(Object.keys(e), ['type', 'sessionId', 'appVersion', 'platform', 'details']);
      assert.equal(e.appVersion, '1.0.0');
      assert.ok(e.platform.length > 0);
      assert.equal(Object.keys(e.details)[0], 'installId');
      assert.equal(e.details.installId, installId);
      assert.equal(e.sessionId, sent[0].sessionId);
    }
    assert.deepEqual(sent[0].details, { installId, inShell: true });
    const started = sent[at('scan.start_requested')].details;
    assert.deepEqual(started, {
      installId, mode: 'quick', metadataScan: true, rawMftScan: started.rawMftScan, signatureScan: false,
      fsType: 'NTFS', mediaKind: 'Unknown', isSystem: false, supported: true, totalGb: 0,
    });
    const completed = sent[at('scan.completed')].details;
    assert.ok(completed.discoveredFiles > 0 && completed.progressDiscoveredFiles >= completed.discoveredFiles, JSON.stringify(completed));
    // What the page sent is what arrived.
    const arrived = service.events();
    for (const e of sent) assert.ok(arrived.some((a) => JSON.stringify(a) === JSON.stringify(e)), e.type);
    assert.equal(await page.evaluate((k) => localStorage.getItem(k), INSTALL_KEY), installId);

    // A reload keeps the install id and makes a new page-load id.
    service.clear();
    await page.reload();
    await waitStatus(page, /^Detected \d+ volumes$/);
    await service.waitFor((rs) => rs.some((r) => r.event?.type === 'app.start'), undefined, 'app.start after reload');
    const again = service.events().find((e) => e.type === 'app.start');
    assert.equal(again.details.installId, installId);
    assert.notEqual(again.sessionId, sent[0].sessionId);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('an error status sends "app.error" too, beside the failure\'s own event', async () => {
    // (The cut to 240 characters is checked in the unit tests of the record.)
    const { page, context } = await openOnService();
    const status = await openImage(page, host, path.join(work, 'missing.img'));
    assert.match(status, /^Failed to open disk image: /);
    const sent = await sentEvents(page);
    const appError = sent.filter((e) => e.type === 'app.error').pop();
    assert.equal(appError?.details.message, status);
    assert.equal(sent.filter((e) => e.type === 'image.probed').length, 0);
    await context.close();
  });

  test('a quick scan without candidates suggests the full scan just before "scan.completed"', async () => {
    const clean = path.join(work, 'clean.img');
    await makeNtfsImage(clean, '16M', 'clean', async (mnt) => { fs.writeFileSync(path.join(mnt, 'kept.txt'), 'kept\n'); });
    const { page, context } = await openOnService();
    await openImage(page, host, clean);
    const mark = await statusMark(page);
    await page.click('#drive-grid .drive-tile.selected');
    await waitStatus(page, /^No deleted candidates|^Scan complete/, mark);
    const order = (await sentEvents(page)).map((e) => e.type);
    const suggested = order.indexOf('scan.deep_scan_suggested');
    assert.ok(suggested > 0, order.join());
    assert.equal(order[suggested + 1], 'scan.completed', order.join());
    const done = (await sentEvents(page))[suggested + 1].details;
    assert.equal(done.discoveredFiles, 0);
    await context.close();
  });
});
