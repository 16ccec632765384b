// Directory path rules and the directory tree.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { state, resetState } from '../../../ui/src/state.js';
import {
  normalizeDirectoryPath, directoryRoot, directoryAncestors, parentDirectoryOfDirectory, directoryDepth,
  parentDirectory, directoryDisplayLabel, directoryFullDisplayPath, resultFullDisplayPath, buildDirectoryTree,
  flattenDirectoryTree, childDirectoriesForTree, activeVolumeRootLabel, activeVolumeRootDisplayPath,
} from '../../../ui/src/paths.js';

const windowsVolume = { id: 'C:', mount_point: 'C:\\', label: 'Windows' };

test('path rules', () => {
  resetState();
  const table = [
    // path, normalised, root, ancestors, parent, depth
    ['\\', '\\', '\\', ['\\'], null, 0],
    ['', '\\', '\\', ['\\'], null, 0],
    ['/Users//Ann/', '\\Users\\Ann', '\\', ['\\', '\\Users', '\\Users\\Ann'], '\\Users', 2],
    ['\\Users\\Ann', '\\Users\\Ann', '\\', ['\\', '\\Users', '\\Users\\Ann'], '\\Users', 2],
    ['C:', 'C:\\', 'C:\\', ['C:\\'], null, 0],
    ['c:\\\\', 'c:\\', 'c:\\', ['c:\\'], null, 0],
    ['C:\\Temp\\', 'C:\\Temp', 'C:\\', ['C:\\', 'C:\\Temp'], 'C:\\', 1],
    ['C:/Temp/x', 'C:\\Temp\\x', 'C:\\', ['C:\\', 'C:\\Temp', 'C:\\Temp\\x'], 'C:\\Temp', 2],
    ['\\Path Lost', '\\Path Lost', '\\Path Lost', ['\\Path Lost'], null, 0],
    ['\\Users', '\\Users', '\\', ['\\', '\\Users'], '\\', 1],
  ];
  for (const [p, n, root, ancestors, parent, depth] of table) {
    assert.equal(normalizeDirectoryPath(p), n, `normalize ${p}`);
    assert.equal(directoryRoot(p), root, `root ${p}`);
    assert.deepEqual(directoryAncestors(p), ancestors, `ancestors ${p}`);
    assert.equal(parentDirectoryOfDirectory(p), parent, `parent ${p}`);
    assert.equal(directoryDepth(p), depth, `depth ${p}`);
  }
});

test('parentDirectory of candidate paths', () => {
  const table = [
    ['\\carved\\a.jpg', '\\Path Lost'], ['/CARVED/x', '\\Path Lost'], ['\\a.txt', '\\'], ['a.txt', '\\'],
    ['C:', 'C:\\'], ['C:\\a.txt', 'C:\\'], ['\\Users\\Ann\\a.txt', '\\Users\\Ann'], ['\\Users\\Ann\\', '\\Users'],
  ];
  for (const [p, parent] of table) assert.equal(parentDirectory(p), parent, p);
});

test('display labels and paths follow the shown volume', () => {
  resetState({ volumes: [windowsVolume], scanVolumeId: 'C:' });
  assert.equal(activeVolumeRootLabel(), 'Windows (C:)');
  assert.equal(activeVolumeRootDisplayPath(), 'C:\\');
  assert.equal(directoryDisplayLabel('\\'), 'Windows (C:)');
  assert.equal(directoryDisplayLabel('\\Path Lost'), 'Path Lost');
  assert.equal(directoryDisplayLabel('C:'), 'C:\\');
  assert.equal(directoryDisplayLabel('\\Users\\Ann\\'), 'Ann');
  assert.equal(directoryFullDisplayPath('\\Users'), 'C:\\Users');
  assert.equal(directoryFullDisplayPath('\\'), 'C:\\');
  assert.equal(directoryFullDisplayPath('\\Path Lost'), 'Path Lost');
  assert.equal(resultFullDisplayPath('\\Users\\Ann\\a.txt'), 'C:\\Users\\Ann\\a.txt');
  assert.equal(resultFullDisplayPath('/Users/a.txt'), 'C:\\Users\\a.txt');
  assert.equal(resultFullDisplayPath('\\\\server\\share'), '\\\\server\\share');
  // An image's partition is not a drive: its root is named by its label, paths stay.
  resetState({ volumes: [{ id: '/x/n.img', mount_point: 'n.img @ 0x0', label: '', uid: 'image:/x/n.img:0' }], scanVolumeId: 'image:/x/n.img:0' });
  assert.equal(activeVolumeRootLabel(), 'Local Volume');
  assert.equal(resultFullDisplayPath('\\docs\\a.txt'), '\\docs\\a.txt');
  // No scan yet: the selected volume names the root.
  resetState({ volumes: [windowsVolume], selectedVolumeId: 'C:' });
  assert.equal(activeVolumeRootLabel(), 'Windows (C:)');
});

test('the directory tree of the counts example', () => {
  resetState({ volumes: [windowsVolume], scanVolumeId: 'C:' });
  const counts = [
    { path: '\\Users\\Ann', count: 3 }, { path: '\\Users', count: 2 }, { path: '\\Path Lost', count: 4 },
    { path: 'C:\\Temp', count: 1 },
  ];
  const tree = buildDirectoryTree(counts);
  assert.deepEqual(tree.map((n) => [n.label, n.count]), [['Windows (C:)', 5], ['C:\\', 1], ['Path Lost', 4]]);
  const collapsed = flattenDirectoryTree(tree, new Set(['\\']));
  assert.deepEqual(collapsed.map((n) => [n.label, n.count, n.depth]),
    [['Windows (C:)', 5, 0], ['Users', 5, 1], ['C:\\', 1, 0], ['Path Lost', 4, 0]]);
  const expanded = flattenDirectoryTree(tree, new Set(['\\', '\\Users', 'C:\\']));
  assert.deepEqual(expanded.map((n) => n.label), ['Windows (C:)', 'Users', 'Ann', 'C:\\', 'Temp', 'Path Lost']);
  // At the root the folder rows are the root's children and the other top-level nodes.
  assert.deepEqual(childDirectoriesForTree(tree, '\\').map((n) => [n.label, n.count]),
    [['C:\\', 1], ['Users', 5], ['Path Lost', 4]]);
  assert.deepEqual(childDirectoriesForTree(tree, '\\Users').map((n) => n.label), ['Ann']);
  assert.deepEqual(childDirectoriesForTree(tree, '\\Nowhere'), []);
  assert.equal(state.scanVolumeId, 'C:');
});
