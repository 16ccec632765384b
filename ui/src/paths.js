// Directory path rules: the tree, the folder rows and the display paths share them.
import { UNKNOWN_DIRECTORY_PATH, ROOT_DIRECTORY_PATH } from './constants.js';
import { state, volumeKey } from './state.js';

export function directoryTreeRootPath() {
  return ROOT_DIRECTORY_PATH;
}

function beginsWithDrive(p) {
  return /^[A-Za-z]:/.test(p);
}

export function normalizeDirectoryPath(path) {
  if (path === UNKNOWN_DIRECTORY_PATH) return path;
  let p = path === null || path === undefined || path === '' ? '\\' : String(path);
  p = p.replace(/\//g, '\\').replace(/\\+/g, '\\');
  if (p === '\\') return p;
  if (/^[A-Za-z]:\\?$/.test(p)) return `${p.slice(0, 2)}\\`;
  p = p.replace(/\\+$/, '');
  return p === '' ? '\\' : p;
}

export function directoryRoot(path) {
  const n = normalizeDirectoryPath(path);
  if (n === UNKNOWN_DIRECTORY_PATH) return n;
  if (/^[A-Za-z]:\\/.test(n)) return `${n.slice(0, 2)}\\`;
  return '\\';
}

export function directoryAncestors(path) {
  const n = normalizeDirectoryPath(path);
  const root = directoryRoot(n);
  const list = [root];
  if (n === root) return list;
  const rest = root === '\\' ? n.slice(1) : n.slice(3);
  let running = root.replace(/\\$/, '');
  for (const piece of rest.split('\\')) {
    if (!piece) continue;
    running = `${running}\\${piece}`;
    const entry = normalizeDirectoryPath(running);
    if (!list.includes(entry)) list.push(entry);
  }
  return list;
}

export function parentDirectoryOfDirectory(path) {
  const n = normalizeDirectoryPath(path);
  if (n === UNKNOWN_DIRECTORY_PATH || n === directoryRoot(n)) return null;
  const last = n.lastIndexOf('\\');
  if (last <= 0 || (last === 2 && n[1] === ':')) return directoryRoot(n);
  return normalizeDirectoryPath(n.slice(0, last));
}

export function directoryDepth(path) {
  const n = normalizeDirectoryPath(path);
  const root = directoryRoot(n);
  if (n === UNKNOWN_DIRECTORY_PATH || n === root) return 0;
  const rest = root === '\\' ? n.slice(1) : n.slice(3);
  return rest.split('\\').filter((p) => p).length;
}

export function parentDirectory(path) {
  const p = String(path ?? '').replace(/\//g, '\\');
  if (p.toLowerCase().startsWith('\\carved\\')) return UNKNOWN_DIRECTORY_PATH;
  const s = p.replace(/\\+$/, '');
  const last = s.lastIndexOf('\\');
  if (last <= 0) return /^[A-Za-z]:$/.test(s) ? `${s}\\` : '\\';
  if (last === 2 && s[1] === ':') return `${s.slice(0, 2)}\\`;
  return s.slice(0, last);
}

export function activeResultVolume() {
  const key = state.scanVolumeId !== null ? state.scanVolumeId : state.selectedVolumeId;
  return state.volumes.find((v) => volumeKey(v) === key) ?? null;
}

export function activeVolumeDriveLabel() {
  const v = activeResultVolume();
  const mp = v?.mount_point ?? '';
  return beginsWithDrive(mp) ? mp.slice(0, 2).toUpperCase() : null;
}

export function activeVolumeRootDisplayPath() {
  const v = activeResultVolume();
  const mp = String(v?.mount_point ?? '').replace(/\//g, '\\');
  if (/^[A-Za-z]:\\?$/.test(mp)) return `${mp[0].toUpperCase()}:\\`;
  return '\\';
}

export function activeVolumeRootLabel() {
  const v = activeResultVolume();
  const label = String(v?.label ?? '').trim() || 'Local Volume';
  const drive = activeVolumeDriveLabel();
  return drive ? `${label} (${drive})` : label;
}

export function directoryDisplayLabel(path) {
  if (path === UNKNOWN_DIRECTORY_PATH) return 'Path Lost';
  if (path === '' || path === '\\' || path === null || path === undefined) return activeVolumeRootLabel();
  const s = String(path).replace(/\\+$/, '');
  if (/^[A-Za-z]:$/.test(s)) return `${s}\\`;
  const pieces = s.split('\\').filter((p) => p);
  return pieces.length ? pieces[pieces.length - 1] : String(path);
}

export function directoryFullDisplayPath(path) {
  const n = normalizeDirectoryPath(path);
  if (n === UNKNOWN_DIRECTORY_PATH) return 'Path Lost';
  if (n === '\\') return activeVolumeRootDisplayPath();
  if (n.startsWith('\\') && !n.startsWith('\\\\')) return activeVolumeRootDisplayPath().replace(/\\+$/, '') + n;
  return n;
}

export function resultFullDisplayPath(path) {
  const p = String(path ?? '').replace(/\//g, '\\');
  if (p.startsWith('\\') && !p.startsWith('\\\\')) return activeVolumeRootDisplayPath().replace(/\\+$/, '') + p;
  return p;
}

const collator = typeof Intl !== 'undefined' ? new Intl.Collator('en-US') : null;
function collate(a, b) {
  return collator ? collator.compare(a, b) : (a < b ? -1 : a > b ? 1 : 0);
}

export function compareDirectoryNodes(a, b) {
  if (a.path === b.path) return 0;
  if (a.path === '\\') return -1;
  if (b.path === '\\') return 1;
  if (a.path === UNKNOWN_DIRECTORY_PATH) return 1;
  if (b.path === UNKNOWN_DIRECTORY_PATH) return -1;
  return collate(a.label, b.label) || collate(a.path, b.path);
}

export function buildDirectoryTree(items) {
  const nodes = new Map();
  const node = (path) => {
    let n = nodes.get(path);
    if (!n) {
      n = { path, label: directoryDisplayLabel(path), count: 0, depth: directoryDepth(path), children: new Map() };
      nodes.set(path, n);
    }
    return n;
  };
  node('\\');
  for (const item of items) {
    const p = normalizeDirectoryPath(item.path);
    for (const a of directoryAncestors(p)) node(a).count += Number(item.count) || 0;
  }
  for (const n of [...nodes.values()]) {
    const parent = parentDirectoryOfDirectory(n.path);
    if (parent !== null && parent !== n.path) node(parent).children.set(n.path, n);
  }
  const hasParent = new Set();
  for (const n of nodes.values()) for (const c of n.children.keys()) hasParent.add(c);
  return [...nodes.values()].filter((n) => !hasParent.has(n.path)).sort(compareDirectoryNodes);
}

export function flattenDirectoryTree(topLevel, expanded) {
  const rows = [];
  const visit = (n) => {
    rows.push(n);
    if (expanded.has(n.path)) [...n.children.values()].sort(compareDirectoryNodes).forEach(visit);
  };
  [...topLevel].sort(compareDirectoryNodes).forEach(visit);
  return rows;
}

export function findDirectoryNode(topLevel, path) {
  const stack = [...topLevel];
  while (stack.length) {
    const n = stack.shift();
    if (n.path === path) return n;
    stack.unshift(...n.children.values());
  }
  return null;
}

export function childDirectoriesForTree(topLevel, directoryPath) {
  const current = normalizeDirectoryPath(directoryPath ?? '\\');
  const n = findDirectoryNode(topLevel, current);
  if (!n) return [];
  const children = [...n.children.values()];
  if (current === '\\') for (const t of topLevel) if (t.path !== '\\') children.push(t);
  return children.sort(compareDirectoryNodes);
}
