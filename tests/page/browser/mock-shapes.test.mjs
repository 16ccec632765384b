// The demonstration back end must not drift from the real one: command by command,
// each mock reply has the keys and JSON types of the real reply of the same command,
// run here on ntfs-basic.img through the real dispatcher in the same run. A null on
// either side stands for an optional value and matches any type; arrays compare
// their first elements.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fixture, missing, startHost, tempDir } from './harness.mjs';
import { createMock } from '../../../ui/src/mock.js';

const IMAGE = 'ntfs-basic.img';
const why = missing(IMAGE);

function typeOf(v) {
  if (v === null) return 'null';
  if (Array.isArray(v)) return 'array';
  return typeof v;
}

// The differences between two values' shapes, as "where: what" lines.
function shapeDifferences(mock, real, where = '$') {
  const a = typeOf(mock);
  const b = typeOf(real);
  if (a === 'null' || b === 'null') return [];
  if (a !== b) return [`${where}: mock ${a}, real ${b}`];
  if (a === 'array') return mock.length && real.length ? shapeDifferences(mock[0], real[0], `${where}[0]`) : [];
  if (a !== 'object') return [];
  const out = [];
  const mk = Object.keys(mock);
  const rk = Object.keys(real);
  for (const k of rk) if (!mk.includes(k)) out.push(`${where}.${k}: missing in the mock`);
  for (const k of mk) if (!rk.includes(k)) out.push(`${where}.${k}: not in the real reply`);
  for (const k of mk) if (rk.includes(k)) out.push(...shapeDifferences(mock[k], real[k], `${where}.${k}`));
  return out;
}

describe('mock replies have the real replies\' shapes', { skip: why ?? false }, () => {
  let host, dataDir, work;
  const mock = createMock({ delay: async () => {}, openWindow: () => {} });
  const real = async (cmd, args) => {
    const reply = await host.invoke(cmd, args);
    assert.equal(reply.ok, true, `${cmd}: ${reply.error}`);
    return reply.value;
  };

  before(async () => {
    dataDir = tempDir('shapes');
    work = tempDir('shapes-work');
    host = await startHost(dataDir);
  });

  after(async () => {
    await host?.stop();
    for (const d of [dataDir, work]) if (d) fs.rmSync(d, { recursive: true, force: true });
  });

  test('the shape rule itself sees a missing key, an extra key and a changed type', () => {
    assert.deepEqual(shapeDifferences({ a: 1, b: [{ c: 'x' }] }, { a: 2, b: [{ c: 'y' }] }), []);
    assert.deepEqual(shapeDifferences({ a: 1 }, { a: 1, z: true }), ['$.z: missing in the mock']);
    assert.deepEqual(shapeDifferences({ a: 1, y: 0 }, { a: 1 }), ['$.y: not in the real reply']);
    assert.deepEqual(shapeDifferences({ a: [{ n: '1' }] }, { a: [{ n: 1 }] }), ['$.a[0].n: mock string, real number']);
  });

  test('every command the page sends, one by one', async () => {
    const compare = async (cmd, mockArgs, realValue) => {
      const mine = await mock.invoke(cmd, mockArgs);
      assert.deepEqual(shapeDifferences(mine, realValue), [], cmd);
      return mine;
    };
    const volumes = await real('probe_image', { path: fixture(IMAGE) });
    assert.ok(volumes.length >= 1);
    await compare('probe_image', { path: 'E:\\images\\demo.img' }, volumes);
    // Every volume list has the probe's record shape; the machine's own lists may be
    // empty here, and then the probe's stands in for them.
    const listed = await real('list_recovery_volumes', {});
    await compare('list_recovery_volumes', {}, listed.length ? listed : volumes);
    await compare('list_disk_partitions', { diskId: '\\\\.\\PhysicalDrive0' }, volumes);
    const disks = await real('list_physical_disks', {});
    if (disks.length) await compare('list_physical_disks', {}, disks);

    const scanId = await real('start_scan_prepared', {
      volume: volumes[0],
      options: { metadata_scan: true, raw_mft_scan: false, signature_scan: false, max_mft_records: null, max_raw_mft_bytes: null, max_signature_bytes: null, full_usn_scan: true },
    });
    assert.equal(typeof scanId, 'string');
    assert.equal(typeof await mock.invoke('start_scan_prepared', {}), 'string');
    let progress;
    for (let i = 0; i < 2400; i += 1) {
      progress = await real('get_scan_progress', { scanId });
      if (['Completed', 'Failed', 'Cancelled'].includes(progress.stage)) break;
      await new Promise((r) => setTimeout(r, 100));
    }
    assert.equal(progress.stage, 'Completed');
    await mock.invoke('get_scan_progress', {});
    await mock.invoke('get_scan_progress', {});
    await compare('get_scan_progress', {}, progress);

    const filter = { query: null, quality: null, source: null, category: null, directory: null, view_mode: 'type', sort_by: 'name', sort_dir: 'asc' };
    const pageArgs = { scanId, offset: 0, limit: 800, filter };
    const page = await real('list_scan_results_page', pageArgs);
    assert.ok(page.results.length > 0);
    await compare('list_scan_results_page', pageArgs, page);
    await compare('list_scan_results', { scanId }, await real('list_scan_results', { scanId, filter }));
    const file = page.results.find((f) => f.quality !== 'Unsupported' && f.size > 0);
    await compare('preview_file_content', { fileId: file.id },
      await real('preview_file_content', { scanId, fileId: file.id, maxBytes: 64 }));
    const out = path.join(work, 'out');
    fs.mkdirSync(out);
    await compare('recover_selected_files', { fileIds: [file.id] },
      await real('recover_selected_files', { scanId, fileIds: [file.id], outputDir: out }));
    await compare('export_scan_report', {}, await real('export_scan_report', { scanId, format: 'json', outputPath: path.join(work, 'r.json') }));
    await compare('save_session', {}, await real('save_session', { scanId }));
    const sessions = await real('list_saved_sessions', {});
    assert.ok(sessions.length >= 1);
    await compare('list_saved_sessions', {}, sessions);
    await compare('load_session', { sessionId: sessions[0].id }, await real('load_session', { sessionId: sessions[0].id }));
    await compare('delete_session', {}, await real('delete_session', { sessionId: sessions[0].id }));
    await compare('get_default_file_icon', { extension: '.txt' }, await real('get_default_file_icon', { extension: '.txt' }));
    await compare('stop_scan', {}, await real('stop_scan', { scanId }));
  });
});
