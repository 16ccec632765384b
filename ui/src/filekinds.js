// File kinds: the label, class and icon the page gives each candidate, independent
// of the back end's category.

const KIND_ROWS = [
  ['Image', ['jpg', 'jpeg', 'png', 'gif', 'bmp', 'webp', 'tif', 'tiff', 'heic', 'ico']],
  ['Video', ['mp4', 'mov', 'mkv', 'avi', 'wmv', 'webm', 'm4v']],
  ['Audio', ['mp3', 'wav', 'flac', 'aac', 'ogg', 'm4a', 'wma']],
  ['Archive', ['zip', 'rar', '7z', 'tar', 'gz', 'bz2', 'xz', 'iso']],
  ['Spreadsheet', ['xls', 'xlsx', 'csv', 'ods']],
  ['Presentation', ['ppt', 'pptx', 'odp']],
  ['Executable', ['exe', 'msi', 'bat', 'cmd', 'ps1', 'lnk']],
  ['Code', ['c', 'cc', 'cpp', 'cs', 'css', 'go', 'h', 'html', 'java', 'js', 'json', 'md', 'php', 'py', 'rs', 'sql', 'toml', 'ts', 'tsx', 'xml', 'yaml', 'yml']],
  ['Document', ['doc', 'docx', 'pdf', 'rtf', 'txt', 'log', 'odt']],
];

const KINDS = {
  Directory: { cls: 'directory', icon: 'Folder', category: 'Directory', rank: 0 },
  Image: { cls: 'image', icon: 'FileImage', category: 'Image', rank: 1 },
  Video: { cls: 'video', icon: 'FileVideo', category: 'Video', rank: 2 },
  Audio: { cls: 'audio', icon: 'FileAudio', category: 'Audio', rank: 3 },
  Document: { cls: 'doc', icon: 'FileText', category: 'Document', rank: 4 },
  Spreadsheet: { cls: 'sheet', icon: 'Sheet', category: 'Spreadsheet', rank: 5 },
  Presentation: { cls: 'presentation', icon: 'Presentation', category: 'Presentation', rank: 6 },
  Archive: { cls: 'archive', icon: 'FileArchive', category: 'Archive', rank: 7 },
  Code: { cls: 'code', icon: 'FileCode', category: 'Code', rank: 8 },
  Executable: { cls: 'app', icon: 'AppWindow', category: 'Executable', rank: 9 },
  'No extension': { cls: 'generic', icon: 'File', category: 'Other', rank: 10 },
};
const EXTENSION_MADE_KIND = { cls: 'generic', icon: 'File', category: 'Other', rank: 100 };

const CATEGORY_ICONS = {
  All: 'FileSearch', Directory: 'Folder', Image: 'FileImage', Video: 'FileVideo', Audio: 'FileAudio',
  Document: 'FileText', Spreadsheet: 'Sheet', Presentation: 'Presentation', Archive: 'FileArchive',
  Code: 'FileCode', Executable: 'AppWindow', Other: 'File',
};

export function categoryIcon(id) {
  return CATEGORY_ICONS[id] ?? 'File';
}

export function hasExt(ext, list) {
  return list.includes(ext);
}

export function normalizedExtension(file) {
  let e;
  if (file.extension !== null && file.extension !== undefined) e = String(file.extension);
  else {
    const name = String(file.name ?? '');
    const dot = name.lastIndexOf('.');
    e = dot >= 0 ? name.slice(dot + 1) : name;
  }
  e = e.toLowerCase();
  return e.startsWith('.') ? e.slice(1) : e;
}

export function isDirectoryCandidate(file) {
  return file.quality === 'Unsupported' && Number(file.size) === 0
    && (file.extension === null || file.extension === undefined)
    && /^(fat-dir-|exfat-dir-|ext-dir-)/.test(String(file.id ?? ''));
}

// The kind whose extension list holds `ext` (lower case, no dot), rows tested in
// order; null when none does.
export function kindOfExtension(ext) {
  for (const [label, list] of KIND_ROWS) if (hasExt(ext, list)) return label;
  return null;
}

export function fileKindLabelFromExtension(file) {
  const e = normalizedExtension(file);
  if (e === '' || e === String(file.name ?? '').toLowerCase()) return 'No extension';
  for (const [label, list] of KIND_ROWS) if (hasExt(e, list)) return label;
  return `.${e.toUpperCase()} File`;
}

export function contentKindLabel(kind) {
  return String(kind);
}

function isExtensionMadeLabel(label) {
  return !(label in KINDS);
}

export function reconcileContentAndExtensionKind(kind, extensionLabel, ext) {
  const c = contentKindLabel(kind);
  if (ext === '' || extensionLabel === 'No extension' || isExtensionMadeLabel(extensionLabel)) return c;
  if (kind === 'Document' && ['Code', 'Spreadsheet', 'Presentation', 'Document'].includes(extensionLabel)) return extensionLabel;
  if (kind === 'Archive' && ['Document', 'Spreadsheet', 'Presentation', 'Archive'].includes(extensionLabel)) return extensionLabel;
  return c;
}

export function fileKindLabel(file) {
  if (isDirectoryCandidate(file)) return 'Directory';
  if (file.content_kind) {
    return reconcileContentAndExtensionKind(file.content_kind, fileKindLabelFromExtension(file), normalizedExtension(file));
  }
  return fileKindLabelFromExtension(file);
}

function kindOf(label) {
  return KINDS[label] ?? EXTENSION_MADE_KIND;
}

export function categoryForFile(file) {
  return kindOf(fileKindLabel(file)).category;
}

export function categoryRank(label) {
  return kindOf(label).rank;
}

export function fileKindClass(file) {
  return kindOf(fileKindLabel(file)).cls;
}

export function fileKindIcon(file) {
  return kindOf(fileKindLabel(file)).icon;
}

export function normalizedIconExtension(file) {
  let x = String(file.extension ?? '').trim().toLowerCase();
  const name = String(file.name ?? '');
  const dot = name.lastIndexOf('.');
  if (x === '' && dot > 0 && dot < name.length - 1) x = name.slice(dot + 1).trim().toLowerCase();
  x = x.replace(/^\.+/, '');
  return /^[a-z0-9]{1,24}$/.test(x) ? `.${x}` : null;
}

const groupCollator = typeof Intl !== 'undefined' ? new Intl.Collator() : null;

// Groups a page of candidates by kind label, page order kept inside each group.
export function groupResults(files) {
  const groups = new Map();
  for (const f of files) {
    const label = fileKindLabel(f);
    if (!groups.has(label)) groups.set(label, []);
    groups.get(label).push(f);
  }
  return [...groups.entries()]
    .map(([label, items]) => ({ label, items }))
    .sort((a, b) => categoryRank(a.label) - categoryRank(b.label)
      || (groupCollator ? groupCollator.compare(a.label, b.label) : (a.label < b.label ? -1 : a.label > b.label ? 1 : 0)));
}
