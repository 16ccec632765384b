// File kinds, row icon keys and type-view groups.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  fileKindLabel, fileKindClass, normalizedIconExtension, isDirectoryCandidate, categoryForFile, groupResults,
  reconcileContentAndExtensionKind, categoryIcon, fileKindIcon,
} from '../../../ui/src/filekinds.js';
import { glyphHtml, glyphMaskUrl } from '../../../ui/src/markup.js';
import { ICON_SHAPES } from '../../../ui/src/icons.js';

const file = (fields) => ({ id: 'mft-1', name: 'x', extension: null, size: 10, quality: 'Excellent', content_kind: null, ...fields });

test('labels and icon keys by name and extension', () => {
  const table = [
    // name, extension, label, icon key
    ['IMG_0001.JPG', null, 'Image', '.jpg'],
    ['README', null, 'No extension', null],
    ['.profile', null, '.PROFILE File', null],
    ['backup.tar.gz', null, 'Archive', '.gz'],
    ['data.xyz', null, '.XYZ File', '.xyz'],
    ['a.docx', 'docx', 'Document', '.docx'],
    ['a.b', '.PNG', 'Image', '.png'],
    ['a.b', ' PNG ', '. PNG  File', '.png'],
    ['x.', null, 'No extension', null],
    ['x.abcdefghijklmnopqrstuvwxy', null, '.ABCDEFGHIJKLMNOPQRSTUVWXY File', null],
    ['x.tar.gz', 'tar.gz', '.TAR.GZ File', null],
    ['x.é', null, '.É File', null],
    ['..\\x', '../x', '../X File', null],
    ['setup.lnk', 'lnk', 'Executable', '.lnk'],
    ['notes.md', 'md', 'Code', '.md'],
  ];
  for (const [name, extension, label, key] of table) {
    const f = file({ name, extension });
    assert.equal(fileKindLabel(f), label, `label of ${name}`);
    assert.equal(normalizedIconExtension(f), key, `icon key of ${name}`);
  }
});

test('content kinds weighed against the extension', () => {
  const table = [
    ['Archive', 'docx', 'Document'], ['Document', 'zip', 'Document'], ['Image', 'txt', 'Image'],
    ['Code', 'jpg', 'Code'], ['Video', null, 'Video'], ['Document', 'csv', 'Spreadsheet'],
    ['Archive', 'xlsx', 'Spreadsheet'], ['Executable', 'txt', 'Executable'], ['Audio', 'xyz', 'Audio'],
  ];
  for (const [kind, extension, label] of table) {
    assert.equal(fileKindLabel(file({ name: extension ? `f.${extension}` : 'f', extension, content_kind: kind })), label, `${kind}/${extension}`);
  }
  assert.equal(reconcileContentAndExtensionKind('Document', 'No extension', ''), 'Document');
});

test('deleted directories of FAT, exFAT and ext', () => {
  const dir = file({ id: 'fat-dir-12', name: 'DCIM', size: 0, quality: 'Unsupported' });
  assert.equal(isDirectoryCandidate(dir), true);
  assert.equal(fileKindLabel(dir), 'Directory');
  assert.equal(fileKindClass(dir), 'directory');
  assert.equal(categoryForFile(dir), 'Directory');
  for (const other of [{ ...dir, size: 1 }, { ...dir, quality: 'Partial' }, { ...dir, extension: 'x' }, { ...dir, id: 'mft-5' }]) {
    assert.equal(isDirectoryCandidate(other), false);
  }
  assert.equal(isDirectoryCandidate({ ...dir, id: 'ext-dir-1' }), true);
  assert.equal(isDirectoryCandidate({ ...dir, id: 'exfat-dir-1' }), true);
  assert.equal(categoryIcon('All'), 'FileSearch');
  assert.equal(categoryIcon('Other'), 'File');
});

test('type-view groups by rank, page order inside', () => {
  const files = ['b.zzz', 'a.jpg', 'c.aaa', 'd.png', 'e.txt', 'README'].map((name, i) => file({ id: `mft-${i}`, name }));
  const groups = groupResults(files);
  assert.deepEqual(groups.map((g) => [g.label, g.items.map((f) => f.name)]), [
    ['Image', ['a.jpg', 'd.png']], ['Document', ['e.txt']], ['No extension', ['README']],
    ['.AAA File', ['c.aaa']], ['.ZZZ File', ['b.zzz']],
  ]);
});

test('every row kind is drawn by a glyph class whose mask holds the icon shape', () => {
  const names = ['a.jpg', 'a.mp4', 'a.mp3', 'a.txt', 'a.xlsx', 'a.pptx', 'a.zip', 'a.js', 'a.exe', 'README', 'a.xyz'];
  const icons = new Set(names.map((name) => fileKindIcon(file({ name }))));
  icons.add('Folder');
  assert.ok(icons.size >= 10, [...icons].join());
  for (const icon of icons) {
    assert.equal(glyphHtml(icon), `<span class="glyph glyph-${icon}" aria-hidden="true"></span>`, icon);
    const svg = decodeURIComponent(glyphMaskUrl(ICON_SHAPES[icon]).slice('url("data:image/svg+xml,'.length, -2));
    assert.ok(svg.includes(ICON_SHAPES[icon]) && svg.includes('stroke="black"'), icon);
  }
  assert.equal(glyphHtml('NoSuchIcon'), '');
});
