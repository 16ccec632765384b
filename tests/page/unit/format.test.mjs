// Formatting and labels of the page, as tables. Run with TZ=UTC.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  formatBytes, escapeHtml, baseNameFromPath, volumeUsagePercent, volumeUsageHtml, formatCompactDate, formatDate, qualityClass,
  qualityLabel, fileQualityLabel, sourceLabel, stateLabel, mediaKindLabel, errorText, SOURCE_FILTER_OPTIONS, clamp,
  sourceCanComeFrom, widestCompactDate,
} from '../../../ui/src/format.js';

test('formatBytes', () => {
  const cases = [
    [null, 'None'], [undefined, 'None'], [0, '0 B'], [1023, '1023 B'], [1024, '1.0 KB'], [1280, '1.3 KB'],
    [1536, '1.5 KB'], [1048575, '1024.0 KB'], [1048576, '1.0 MB'], [1099511627776, '1.0 TB'],
    [2000 * 1099511627776, '2000.0 TB'], [1024 * 1.25, '1.3 KB'], [1024 * 1.05, '1.1 KB'],
  ];
  for (const [value, text] of cases) assert.equal(formatBytes(value), text, `formatBytes(${value})`);
});

test('escapeHtml writes every markup character as an entity', () => {
  const cases = [
    ['a&b', 'a&amp;b'], ['<img src=x onerror=alert(1)>', '&lt;img src=x onerror=alert(1)&gt;'],
    ['"q"', '&quot;q&quot;'], ["it's", 'it&#039;s'], ['plain', 'plain'], [null, ''], [42, '42'],
  ];
  for (const [input, output] of cases) assert.equal(escapeHtml(input), output);
});

test('baseNameFromPath', () => {
  const cases = [
    ['C:\\', 'C:'], ['\\\\.\\PhysicalDrive1', 'PhysicalDrive1'], ['/tmp/out/a.txt', 'a.txt'], ['a\\b\\', 'b'],
    ['\\\\//', '\\\\//'], ['name', 'name'],
  ];
  for (const [input, output] of cases) assert.equal(baseNameFromPath(input), output, input);
});

test('volume usage', () => {
  assert.equal(volumeUsagePercent({ total_bytes: 100, available_bytes: 25 }), 75);
  assert.equal(volumeUsagePercent({ total_bytes: 100, available_bytes: 200 }), 0);
  assert.equal(volumeUsagePercent({ total_bytes: 0, available_bytes: 0 }), null);
  assert.equal(volumeUsagePercent({ total_bytes: null, available_bytes: 1 }), null);
  assert.equal(volumeUsageHtml({ total_bytes: 0, available_bytes: 0 }), '<div class="usage">Space usage: unknown</div>');
  const html = volumeUsageHtml({ total_bytes: 1000, available_bytes: 125 });
  assert.match(html, /88% used \u00b7 125 B available/);
  assert.match(html, /width: 87.5%/);
  assert.match(volumeUsageHtml({ total_bytes: 100, available_bytes: 200 }), /0% used .*width: 0%/s);
});

test("dates in the local zone (UTC here); the clock's zero tells no time", () => {
  // 0 is what a FILETIME at or before 1970 converts to: shown as a missing time, in
  // the table and in the details alike. A minute after it is a time.
  const cases = [
    [null, 'None', 'None'], [undefined, 'None', 'None'], [0, 'None', 'None'], [-0, 'None', 'None'],
    [60_000, '1970-01-01 00:01', '1/1/1970, 12:01:00 AM'],
    [Date.UTC(2024, 1, 9, 7, 5, 59), '2024-02-09 07:05', '2/9/2024, 7:05:59 AM'],
  ];
  for (const [ms, compact, long] of cases) {
    assert.equal(formatCompactDate(ms), compact, `formatCompactDate(${ms})`);
    assert.equal(formatDate(ms), long, `formatDate(${ms})`);
  }
});

test('the widest compact date is the format of any four-digit year drawn in one digit', () => {
  // Every date of 1970 to 9999 has the shape the date columns are sized by: as long,
  // its digits where the shape's are.
  const shape = (text) => text.replace(/\d/g, '0');
  for (const digit of '0123456789') {
    const widest = widestCompactDate(digit);
    assert.equal(widest, `${digit.repeat(4)}-${digit.repeat(2)}-${digit.repeat(2)} ${digit.repeat(2)}:${digit.repeat(2)}`);
    for (const ms of [60_000, Date.UTC(2008, 7, 28, 8, 8), Date.UTC(2026, 11, 14, 22, 9), Date.UTC(9999, 11, 31, 23, 59)]) {
      assert.equal(shape(formatCompactDate(ms)), shape(widest), `formatCompactDate(${ms})`);
    }
  }
});

test('labels', () => {
  const qualities = [['Excellent', 'good', 'Excellent'], ['Partial', 'partial', 'Partial'],
    ['OverwrittenRisk', 'risk', 'Overwrite risk'], ['Unsupported', 'blocked', 'Unsupported']];
  for (const [q, cls, label] of qualities) {
    assert.equal(qualityClass(q), cls);
    assert.equal(qualityLabel(q), label);
  }
  assert.equal(fileQualityLabel({ source: 'NtfsMftSlack', quality: 'Unsupported' }), 'Name clue only');
  assert.equal(fileQualityLabel({ source: 'Mft', quality: 'Unsupported' }), 'Unsupported');
  assert.equal(fileQualityLabel({ source: 'NtfsMftSlack', quality: 'Partial' }), 'Partial');
  assert.equal(SOURCE_FILTER_OPTIONS.length, 15);
  assert.deepEqual(SOURCE_FILTER_OPTIONS[SOURCE_FILTER_OPTIONS.length - 1], ['LiveCopy', 'Live copy']);
  assert.equal(sourceLabel('NtfsLogFile'), '$LogFile journal');
  assert.equal(sourceLabel('AppArtifact'), 'System copy/thumbnail');
  assert.equal(stateLabel('InUse'), 'In use');
  assert.deepEqual(['Ssd', 'Hdd', 'Unknown'].map(mediaKindLabel), ['SSD', 'HDD', 'Unknown media']);
  assert.equal(errorText(new Error('boom')), 'boom');
  assert.equal(errorText('plain text'), 'plain text');
  assert.equal(clamp(130, 0, 100), 100);
  assert.equal(clamp(-1, 0, 100), 0);
});

test('sourceCanComeFrom: a source filter fits only the file systems whose scans yield it', () => {
  const cases = [
    ['All', 'ext4', true], ['Mft', 'NTFS', true], ['Mft', 'ntfs', true], ['Mft', 'ext4', false], ['NtfsUsn', 'FAT32', false],
    ['ShadowCopy', 'exFAT', false], ['FatDirectory', 'FAT32', true], ['FatDirectory', 'fat16', true], ['FatDirectory', 'FAT', true],
    ['FatDirectory', 'exFAT', false], ['ExFatDirectory', 'exfat', true], ['ExFatDirectory', 'NTFS', false],
    ['ExtDirectory', 'ext2', true], ['ExtDirectory', 'Ext 4', true], ['ExtDirectory', 'NTFS', false],
    // Sources any volume can give, and file systems no scan reads, are never ruled out.
    ['Signature', 'ext4', true], ['RecentShortcut', 'FAT32', true], ['AppArtifact', 'exFAT', true], ['LiveCopy', 'NTFS', true],
    ['Mft', 'Unknown', true], ['Mft', null, true], ['ExtDirectory', '', true],
  ];
  for (const [source, fsType, fits] of cases) assert.equal(sourceCanComeFrom(source, fsType), fits, `${source} on ${fsType}`);
});
