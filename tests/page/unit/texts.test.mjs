// Preview byte tests, hex dump, step and progress texts, recovery texts and the
// render signature.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  hexPreview, looksLikeTextBytes, imageMime, isTextPreview, expectsTextPreview, maxPreviewBytes, stepPercent,
  stepValueText, progressText, progressPercent, stageLabel, stepStatusLabel, recoveryNamesTextFromNames,
  recoveryBatchStatus, isDeepScanOptions, decodeTextPreview,
} from '../../../ui/src/texts.js';
import { resultSetSignature } from '../../../ui/src/signature.js';
import { resetState } from '../../../ui/src/state.js';

const bytesOf = (text) => [...Buffer.from(text, 'latin1')];

test('the text test draws the line at 2 % control bytes', () => {
  const sample = (controls, length) => [...Array(controls).fill(1), ...Array(length - controls).fill(65)];
  const table = [
    [[], false], [sample(0, 100), true], [sample(2, 100), false], [sample(1, 100), true],
    [[65, 0, 65], false], [[9, 10, 11, 12, 13, 65], true], [[127, 200, 65], true],
    // Only the first 4,096 bytes count: controls after them do not.
    [[...sample(0, 4096), ...Array(1000).fill(1)], true], [[...sample(0, 4096), 0], true],
  ];
  for (const [bytes, text] of table) assert.equal(looksLikeTextBytes(bytes), text, `${bytes.length} bytes`);
});

test('image types by leading bytes only', () => {
  const table = [
    [[0xff, 0xd8, 0xff], 'image/jpeg'], [[0x89, 0x50, 0x4e, 0x47], 'image/png'], [bytesOf('GIF89a'), 'image/gif'],
    [bytesOf('BM..'), 'image/bmp'], [bytesOf('RIFF....WEBPVP8 '), 'image/webp'], [bytesOf('RIFF....WAVE'), null],
    [bytesOf('hello'), null], [[], null],
  ];
  for (const [bytes, mime] of table) assert.equal(imageMime({}, bytes), mime);
});

test('preview kinds', () => {
  assert.equal(expectsTextPreview({ name: 'a.json', extension: 'json' }), true);
  assert.equal(expectsTextPreview({ name: 'a.dat', extension: 'dat' }), false);
  assert.equal(expectsTextPreview({ name: 'a.dat', extension: 'dat', content_kind: 'Code' }), true);
  assert.equal(isTextPreview({ name: 'a.json', extension: 'json' }, [123, 0, 125]), false);
  assert.equal(maxPreviewBytes({ name: 'a.png', extension: 'png' }), 33554432);
  assert.equal(maxPreviewBytes({ name: 'a.txt', extension: 'txt' }), 262144);
  assert.equal(decodeTextPreview([0xef, 0xbb, 0xbf, 0x61, 0xff], false), 'a\ufffd');
  assert.equal(decodeTextPreview([0x61], true), 'a\n\n... Showing only the readable leading content');
});

test('hex dump lines', () => {
  const three = hexPreview([0x41, 0x00, 0x7f], false);
  assert.equal(three, `00000000  ${'41 00 7f'.padEnd(47)}  A..`);
  const full = hexPreview(Array.from({ length: 1024 }, (_, i) => i & 0xff), false).split('\n');
  assert.equal(full.length, 64);
  assert.equal(full[1], '00000010  10 11 12 13 14 15 16 17 18 19 1a 1b 1c 1d 1e 1f  ................');
  assert.equal(full[63].slice(0, 8), '000003f0');
  const more = hexPreview(Array(1025).fill(0x20), false).split('\n');
  assert.equal(more.length, 65);
  assert.equal(more[64], '... Preview truncated');
  assert.equal(hexPreview([1], true).split('\n')[1], '... Preview truncated');
});

test('step and progress texts', () => {
  assert.equal(stepPercent({ scanned: 5, total: null }), null);
  assert.equal(stepPercent({ scanned: 5, total: 0 }), null);
  assert.equal(stepPercent({ scanned: 50, total: 40 }), 100);
  assert.equal(stepPercent({ scanned: 10, total: 40 }), 25);
  assert.equal(stepValueText({ key: 'Metadata', scanned: 50, total: 40 }), '40 / 40 records');
  assert.equal(stepValueText({ key: 'Signature', scanned: 1024, total: 2048 }), '1.0 KB / 2.0 KB');
  assert.equal(stepValueText({ key: 'Signature', scanned: 3, total: 0 }), '');
  assert.equal(progressText({ message: '', stage: 'ReadingMft', discovered_files: 7 }), 'Scanning MFT, found 7 candidates');
  assert.equal(progressText({ message: 'Stopping scan...', stage: 'ReadingMft', discovered_files: 2 }), 'Stopping scan..., found 2 candidates');
  assert.equal(progressPercent({ scanned_records: 3, total_records: 0 }), null);
  assert.equal(progressPercent({ scanned_records: 3, total_records: 4 }), 75);
  assert.deepEqual(['Idle', 'Cancelled', 'Failed'].map(stageLabel), ['Waiting to scan', 'Scan stopped', 'Scan failed']);
  assert.equal(stepStatusLabel('Cancelled'), 'Stopped');
  assert.equal(isDeepScanOptions(null), false);
  assert.equal(isDeepScanOptions({ raw_mft_scan: true, signature_scan: true }), true);
  assert.equal(isDeepScanOptions({ raw_mft_scan: true, signature_scan: false }), false);
});

test('recovery texts', () => {
  assert.equal(recoveryNamesTextFromNames([]), 'No files selected');
  assert.equal(recoveryNamesTextFromNames(['a', 'b', 'c']), 'a, b, c');
  assert.equal(recoveryNamesTextFromNames(['a', 'b', 'c', 'd', 'e']), 'a, b, c (5 files total)');
  const ok = { file_id: 'mft-1' };
  const bad = { file_id: 'mft-2', name: 'b.txt', error: 'boom' };
  assert.equal(recoveryBatchStatus([ok], []), 'Recovered 1 files');
  assert.equal(recoveryBatchStatus([], [bad]), 'Failed to recover 1: b.txt, boom');
  assert.equal(recoveryBatchStatus([], [{ ...bad, name: '' }]), 'Failed to recover 1: mft-2, boom');
  assert.equal(recoveryBatchStatus([ok, ok, ok], [bad]), 'Recovered 3, failed 1: b.txt');
});

test('render signature', () => {
  resetState({ volumes: [{ id: 'C:', mount_point: 'C:\\', label: '' }], scanVolumeId: 'C:' });
  assert.equal(resultSetSignature([]), 'directory|\\|All|0|0|0|');
  resetState({
    volumes: [{ id: 'C:', mount_point: 'C:\\', label: '' }], scanVolumeId: 'C:', resultTotal: 2,
    directoryCounts: [{ path: '\\a', count: 1 }, { path: '\\b', count: 1 }],
  });
  const files = [{ id: 'mft-1', modified_ms: 5 }, { id: 'mft-2', modified_ms: null }];
  assert.equal(resultSetSignature(files), 'directory|\\|All|2|0|2|mft-1|5|mft-2||C:|2|2|\\a:1|\\b:1');
  resetState({ resultViewMode: 'type', resultTotal: 2, directoryCounts: [{ path: '\\a', count: 1 }] });
  assert.equal(resultSetSignature(files), 'type|\\|All|2|0|2|mft-1|5|mft-2||');
});
