// The page by keyboard and for assistive technology: Escape closes the context
// menu, the help menu and About but not the disk or session dialog; Tab reaches
// every button of a view; Enter on a drive tile starts its scan; axe-core's name,
// role and ARIA rules pass in every view (colour contrast is the palette's own
// choice and not checked here).
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import {
  endSession, fixture, missing, openImage, rightClick, startSession, waitStatus,
} from './harness.mjs';

const why = missing('ntfs-basic.img');
const AXE = fs.readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
const RULE_TAGS = ['cat.aria', 'cat.name-role-value', 'cat.forms', 'cat.keyboard'];

async function axeViolations(page) {
  // Evaluated through the debugging protocol, which the page's policy does not cover.
  await page.evaluate(AXE);
  return page.evaluate(async (tags) => {
    // Landmark coverage ("region") is a layout advice, not a name, role or ARIA rule:
    // the context menu and the dialogs sit beside the main element on purpose.
    const result = await globalThis.axe.run(document, {
      runOnly: { type: 'tag', values: tags }, rules: { 'color-contrast': { enabled: false }, region: { enabled: false } },
    });
    return result.violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
  }, RULE_TAGS);
}

const bodyHas = (page, cls) => page.evaluate((c) => document.body.classList.contains(c), cls);

// Ids (or descriptions) of the elements Tab visits from the first control of the
// page to the last.
async function tabCycle(page) {
  const describe = () => page.evaluate(() => {
    const e = document.activeElement;
    if (!e || e === document.body) return null;
    if (e.id) return e.id;
    const row = e.closest('[data-file-id], [data-volume-id]');
    const where = row ? `[${row.dataset.fileId ?? row.dataset.volumeId}]` : '';
    return `${e.tagName.toLowerCase()}.${e.className}${where}:${e.textContent.trim().slice(0, 30)}`;
  });
  await page.focus('#help-button');
  const seen = [await describe()];
  for (let i = 0; i < 400; i += 1) {
    await page.keyboard.press('Tab');
    const key = await describe();
    if (key === null || seen.includes(key)) break;
    seen.push(key);
  }
  return seen;
}

// The ids of the visible, enabled buttons and fields of the current view.
function operableIds(page) {
  return page.evaluate(() => [...document.querySelectorAll('button[id], input[id], select[id]')]
    .filter((e) => !e.disabled && e.offsetParent !== null && getComputedStyle(e).visibility !== 'hidden')
    .map((e) => e.id));
}

describe('keyboard and accessibility', { skip: why ?? false }, () => {
  let host, browser, page, dataDir, work;

  before(async () => {
    ({ dataDir, work, host, browser, page } = await startSession());
  });

  after(() => endSession({ browser, host, dataDir, work }));

  test('home view: rules pass, Tab reaches every control, Enter on a tile scans', async () => {
    await openImage(page, host, fixture('ntfs-basic.img'));
    assert.deepEqual(await axeViolations(page), []);
    const reached = await tabCycle(page);
    for (const id of await operableIds(page)) assert.ok(reached.includes(id), `${id} is reached by Tab (${reached.join(' ')})`);
    assert.ok(reached.some((k) => /drive-tile/.test(k)), 'the drive tiles are reached by Tab');
    await page.focus('#drive-grid .drive-tile.selected');
    await page.keyboard.press('Enter');
    await waitStatus(page, /^Scan complete/);
  });

  test('result views: rules pass and Tab reaches every control', async () => {
    await page.waitForSelector('#results-body tr.directory-row');
    assert.deepEqual(await axeViolations(page), [], 'by folder');
    await page.click('#group-by-type');
    await page.waitForSelector('#results-body tr.file-row');
    await page.locator('#results-body tr.file-row .file-name').first().click();
    await page.waitForSelector('#details .detail-head');
    assert.deepEqual(await axeViolations(page), [], 'by type with details');
    const reached = await tabCycle(page);
    for (const id of await operableIds(page)) assert.ok(reached.includes(id), `${id} is reached by Tab`);
    assert.ok(reached.filter((k) => /^input\./.test(k)).length > 0, 'the tick boxes are reached by Tab');
    await page.click('#recovered-tab');
    assert.deepEqual(await axeViolations(page), [], 'recovered tab');
    await page.click('#results-tab');
  });

  test('Escape closes the context menu, the help menu and About', async () => {
    await rightClick(page, page.locator('#results-body tr.file-row .file-name').first());
    await page.locator('#context-menu.visible').waitFor();
    assert.deepEqual(await axeViolations(page), [], 'context menu');
    await page.keyboard.press('Escape');
    assert.equal(await page.locator('#context-menu').evaluate((e) => e.classList.contains('visible')), false);

    await page.click('#help-button');
    assert.equal(await bodyHas(page, 'help-menu-open'), true);
    assert.equal(await page.getAttribute('#help-button', 'aria-expanded'), 'true');
    assert.deepEqual(await axeViolations(page), [], 'help menu');
    await page.keyboard.press('Escape');
    assert.equal(await bodyHas(page, 'help-menu-open'), false);
    assert.equal(await page.getAttribute('#help-button', 'aria-expanded'), 'false');

    await page.click('#help-button');
    await page.click('#help-about');
    assert.equal(await bodyHas(page, 'about-modal-open'), true);
    assert.equal(await page.locator('#about-modal .about-dialog').isVisible(), true);
    assert.deepEqual(await axeViolations(page), [], 'About');
    await page.keyboard.press('Escape');
    assert.equal(await bodyHas(page, 'about-modal-open'), false);
  });

  test('Escape leaves the session and disk dialogs open', async () => {
    await page.click('#back-to-home');
    await page.click('#open-sessions');
    await page.locator('#session-content .session-item').first().waitFor();
    assert.deepEqual(await axeViolations(page), [], 'session dialog');
    await page.keyboard.press('Escape');
    assert.equal(await bodyHas(page, 'session-modal-open'), true);
    await page.click('#session-close');
    assert.equal(await bodyHas(page, 'session-modal-open'), false);

    await page.click('#open-physical-disk');
    await page.waitForFunction(() => !/Enumerating/.test(document.getElementById('disk-content').textContent));
    assert.deepEqual(await axeViolations(page), [], 'disk dialog');
    await page.keyboard.press('Escape');
    assert.equal(await bodyHas(page, 'disk-modal-open'), true);
    await page.click('#disk-close');
    assert.equal(await bodyHas(page, 'disk-modal-open'), false);
  });
});
