// Demonstration mode's back end: the candidate rule, the result page, the scan
// simulation and the command table, with time and the delay under the test's control.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  MOCK_DELAY_MS, createMock, mockFile, mockFiles, mockPartitions, mockProgress, mockResultPage,
} from '../../../ui/src/mock.js';

const NOW = 1_800_000_000_000;
const DAY = 86_400_000;

test('mockFile fills the fields by its rule', () => {
  const table = [
    // id, name, path, size, quality, source, kind -> extension, content_kind, record_number, raw_offset, notes
    ['mft-1042', 'Report.DOCX', '\\a\\Report.DOCX', 10, 'Excellent', 'Mft', null, 'DOCX', 'Document', 1042, null, []],
    ['mft-7', 'sheet.csv', '\\sheet.csv', 5, 'Partial', 'Mft', null, 'csv', 'Spreadsheet', 7, null, []],
    ['mft-8', 'page.html', '\\page.html', 5, 'Partial', 'Mft', null, 'html', 'Code', 8, null, []],
    ['mft-9', 'Makefile', '\\Makefile', 5, 'Excellent', 'Mft', 'Code', 'Makefile', 'Code', 9, null, []],
    ['mft-10', 'README', '\\README', 5, 'Excellent', 'Mft', null, 'README', null, 10, null, []],
    ['mft-11', 'b.zip', '\\b.zip', 5, 'OverwrittenRisk', 'Mft', null, 'zip', 'Archive', 11, null, ['Some clusters may have been reused']],
    ['sig-0', 'c.jpg', '\\carved\\c.jpg', 99, 'Partial', 'Signature', null, 'jpg', 'Image', null, 22020096, []],
    ['recycle-3', 'x.txt', 'C:\\$Recycle.Bin\\x.txt', 5, 'Excellent', 'RecycleBin', null, 'txt', 'Document', null, null, []],
    ['exfat-dir-92', 'Photos', '\\Photos', 0, 'Unsupported', 'ExFatDirectory', null, null, null, null, null, []],
    ['ext-dir-4', 'a.b', '\\a.b', 0, 'Unsupported', 'ExtDirectory', null, null, null, null, null, []],
  ];
  for (const [id, name, path, size, quality, source, kind, ext, contentKind, record, raw, notes] of table) {
    const f = mockFile(id, name, path, size, quality, source, kind, NOW);
    assert.equal(f.extension, ext, id);
    assert.equal(f.content_kind, contentKind, id);
    assert.equal(f.record_number, record, id);
    assert.equal(f.raw_offset, raw, id);
    assert.equal(f.raw_length, raw === null ? null : size, id);
    assert.deepEqual(f.notes, notes, id);
    assert.equal(f.state, 'Deleted');
    assert.equal(f.parent_record, 5);
    assert.deepEqual([f.created_ms, f.modified_ms, f.accessed_ms], [NOW - 12 * DAY, NOW - 3 * DAY, NOW - DAY]);
    assert.deepEqual(f.data_runs, [{ vcn: 0, lcn: 2000, clusters: 12, byte_offset: 8192000, byte_len: size }]);
  }
});

test('the ten samples cover what the page must show', () => {
  const files = mockFiles(NOW);
  assert.equal(files.length, 10);
  assert.equal(new Set(files.map((f) => f.id)).size, 10);
  for (const q of ['Excellent', 'Partial', 'OverwrittenRisk']) assert.ok(files.some((f) => f.source === 'Mft' && f.quality === q), q);
  assert.ok(files.some((f) => f.source === 'RecycleBin' && /^[A-Z]:\\/.test(f.path)));
  assert.ok(files.some((f) => f.source === 'Signature' && f.path.startsWith('\\carved\\') && f.raw_offset !== null));
  assert.ok(files.some((f) => !f.name.includes('.') && f.extension === f.name && f.content_kind === 'Code'));
  assert.ok(files.some((f) => f.id.startsWith('exfat-dir-') && f.size === 0 && f.quality === 'Unsupported'));
});

test('result page: filters, counts before the category and directory cut, paging', () => {
  const files = mockFiles(NOW);
  const ids = (page) => page.results.map((f) => f.id).sort();
  const all = mockResultPage(files, {});
  assert.equal(all.total, 10);
  assert.equal(all.offset, 0);
  assert.equal(all.limit, 800);
  assert.equal(all.category_counts.All, 10);
  assert.deepEqual(Object.keys(all.category_counts), [...Object.keys(all.category_counts)].sort());
  assert.equal(Object.keys(all.category_counts).length, 12);
  assert.equal(all.directory_counts.reduce((n, d) => n + d.count, 0), 10);
  assert.ok(all.directory_counts.some((d) => d.path === '\\Path Lost' && d.count === 1));

  const table = [
    // filter, expected ids
    [{ query: ' CODE ' }, ['mft-4120', 'mft-5005']],
    [{ quality: 'OverwrittenRisk' }, ['mft-3301']],
    [{ source: 'ExFatDirectory' }, ['exfat-91', 'exfat-dir-92']],
    [{ category: 'Directory' }, ['exfat-dir-92']],
    [{ view_mode: 'directory', directory: '\\' }, ['exfat-dir-92']],
    [{ view_mode: 'directory' }, ['exfat-dir-92']],
    [{ view_mode: 'directory', directory: '\\Projects\\demo\\' }, ['mft-5005']],
    [{ view_mode: 'directory', directory: '\\Path Lost' }, ['sig-0']],
    [{ view_mode: 'type', directory: '\\Projects' }, ids(all)],
    [{ query: 'nothing matches this' }, []],
  ];
  for (const [filter, expected] of table) {
    const page = mockResultPage(files, { filter });
    assert.deepEqual(ids(page), expected.sort(), JSON.stringify(filter));
    assert.equal(page.total, expected.length, JSON.stringify(filter));
  }
  // The root filter shows root entries only, while the counts cover every match.
  const root = mockResultPage(files, { filter: { view_mode: 'directory', directory: '\\' } });
  assert.equal(root.category_counts.All, 10);
  assert.deepEqual(mockResultPage(files, { offset: 8, limit: 5 }).results.map((f) => f.id), [files[8].id, files[9].id]);
});

test('scan simulation: three polls to Completed; a stop cancels the next poll', () => {
  const table = [
    // polls, stopped -> stage, scanned, total, found, message, active step key + status
    [1, false, 'ReadingMft', 1, 3, 2, 'Scanning metadata', 'Metadata', 'Running'],
    [2, false, 'ParsingRecords', 2, 3, 4, 'Parsing deleted entries', 'ResidualMft', 'Running'],
    [3, false, 'Completed', 3, 3, 8, 'Scan complete', 'Signature', 'Completed'],
    [9, false, 'Completed', 3, 3, 8, 'Scan complete', 'Signature', 'Completed'],
    [2, true, 'Cancelled', 2, 4, 2, 'Scan stopped', 'ResidualMft', 'Cancelled'],
  ];
  for (const [polls, stopped, stage, scanned, total, found, message, key, status] of table) {
    const p = mockProgress(polls, stopped);
    assert.deepEqual([p.stage, p.scanned_records, p.total_records, p.discovered_files, p.message],
      [stage, scanned, total, found, message], `${polls} ${stopped}`);
    assert.deepEqual(p.steps.map((s) => s.key), ['VolumeInfo', 'Metadata', 'ResidualMft', 'Signature']);
    const at = p.steps.findIndex((s) => s.key === key);
    p.steps.forEach((s, i) => {
      assert.equal(s.status, i < at ? 'Completed' : i === at ? status : 'Pending');
      assert.equal(s.message, i === at ? s.label : null);
      assert.equal(s.total, stopped ? 4 : 3);
    });
    assert.equal(p.steps[at].discovered_files, 2 * p.steps[at].scanned);
  }
});

test('the mock back end: delay, state, fixed records and unknown commands', async () => {
  const waits = [];
  const opened = [];
  const mock = createMock({ delay: async (ms) => { waits.push(ms); }, now: () => NOW, openWindow: (u) => opened.push(u) });
  const stages = async (n) => {
    const out = [];
    for (let i = 0; i < n; i += 1) out.push((await mock.invoke('get_scan_progress', { scanId: 'x' })).stage);
    return out;
  };
  assert.equal(await mock.invoke('start_scan', {}), 'mock-scan');
  assert.deepEqual(await stages(3), ['ReadingMft', 'ParsingRecords', 'Completed']);
  assert.equal(await mock.invoke('start_scan_prepared', {}), 'mock-scan');
  assert.deepEqual(await stages(1), ['ReadingMft']);
  assert.equal(await mock.invoke('stop_scan', {}), null);
  assert.deepEqual(await stages(2), ['Cancelled', 'Cancelled']);
  await mock.invoke('start_scan', {});
  assert.deepEqual(await stages(1), ['ReadingMft'], 'a new start runs the simulation again');
  assert.ok(waits.length > 0 && waits.every((ms) => ms === MOCK_DELAY_MS));

  const volumes = await mock.invoke('list_recovery_volumes', {});
  assert.equal(volumes.length, 3);
  assert.deepEqual(volumes.map((v) => [v.fs_type, v.media_kind, v.trim_enabled]),
    [['NTFS', 'Ssd', true], ['NTFS', 'Hdd', false], ['exFAT', 'Unknown', null]]);
  assert.equal(volumes[2].reason, 'Supports quick deleted-directory-entry scanning; use signature scan for fragmented files');

  assert.deepEqual((await mock.invoke('list_physical_disks', {})).map((d) => [d.id, d.index, d.size_bytes, d.media_kind]),
    [['\\\\.\\PhysicalDrive0', 0, 512000000000, 'Ssd'], ['\\\\.\\PhysicalDrive1', 1, 2000000000000, 'Hdd']]);
  assert.deepEqual((await mock.invoke('list_disk_partitions', { diskId: '\\\\.\\PhysicalDrive1' })).map((p) => [p.mount_point, p.read_offset, p.fs_type]),
    [['PhysicalDrive1 @ 0x100000', 1048576, 'NTFS'], ['PhysicalDrive1 @ 0x7000000000', 481036337152, 'exFAT']]);
  assert.deepEqual(mockPartitions().map((p) => p.id), ['\\\\.\\PhysicalDrive0', '\\\\.\\PhysicalDrive0']);
  const [image] = await mock.invoke('probe_image', { path: 'E:\\images\\demo.img' });
  assert.deepEqual([image.id, image.label, image.mount_point, image.total_bytes, image.read_offset],
    ['E:\\images\\demo.img', null, 'demo.img @ 0x0', 8000000000, 0]);

  const preview = await mock.invoke('preview_file_content', { fileId: 'mft-1042' });
  assert.equal(new TextDecoder().decode(Uint8Array.from(preview.bytes)).split('\n')[0], 'Preview: mft-1042');
  assert.deepEqual([preview.file_id, preview.truncated], ['mft-1042', false]);
  const outcome = await mock.invoke('recover_selected_files', { fileIds: ['a', 'b'], outputDir: 'E:\\Recovered' });
  assert.deepEqual(outcome.recovered.map((r) => [r.output_path, r.bytes_written, r.sha256.length]),
    [['E:\\Recovered\\a.bin', 4096, 64], ['E:\\Recovered\\b.bin', 4096, 64]]);
  assert.deepEqual(outcome.failed, []);
  const sessions = await mock.invoke('list_saved_sessions', {});
  assert.deepEqual(sessions.map((s) => [s.completed_ms, s.result_count]), [[NOW - DAY, 128], [NOW - 3 * DAY, 42]]);
  assert.equal(await mock.invoke('load_session', { sessionId: 'x' }), 'mock-session');
  assert.equal(await mock.invoke('open_external_url', { url: 'https://x.example/' }), null);
  assert.deepEqual(opened, ['https://x.example/']);
  for (const name of ['no_such_command', 'toString', '__proto__', 'dialog_open']) {
    await assert.rejects(mock.invoke(name, {}), { message: `No mock for ${name}` });
  }
});
