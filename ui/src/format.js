// Shared formatting and labels: sizes, dates, usage, qualities, sources, states.
// Every text taken from a record passes through escapeHtml before it goes into markup.

const QUALITY_CLASSES = { Excellent: 'good', Partial: 'partial', OverwrittenRisk: 'risk', Unsupported: 'blocked' };
const QUALITY_LABELS = { Excellent: 'Excellent', Partial: 'Partial', OverwrittenRisk: 'Overwrite risk', Unsupported: 'Unsupported' };

export const SOURCE_FILTER_OPTIONS = [
  ['Mft', 'MFT'],
  ['MftCarved', 'Residual MFT'],
  ['RecycleBin', 'Recycle Bin'],
  ['NtfsIndex', 'NTFS Index'],
  ['NtfsUsn', 'USN journal'],
  ['NtfsMftSlack', 'MFT Slack'],
  ['NtfsLogFile', '$LogFile journal'],
  ['RecentShortcut', 'Recent shortcut'],
  ['FatDirectory', 'FAT deleted entry'],
  ['ExFatDirectory', 'exFAT deleted entry'],
  ['ExtDirectory', 'ext deleted entry'],
  ['Signature', 'File signature'],
  ['ShadowCopy', 'Volume shadow copy'],
  ['AppArtifact', 'System copy/thumbnail'],
  ['LiveCopy', 'Live copy'],
];
const SOURCE_LABELS = Object.fromEntries(SOURCE_FILTER_OPTIONS);
// The file systems whose scans alone yield a source; the others (Recent shortcuts,
// signatures, copies) can come from a scan of any volume.
const SOURCE_FILE_SYSTEMS = {
  Mft: 'ntfs', MftCarved: 'ntfs', RecycleBin: 'ntfs', NtfsIndex: 'ntfs', NtfsUsn: 'ntfs', NtfsMftSlack: 'ntfs',
  NtfsLogFile: 'ntfs', ShadowCopy: 'ntfs', FatDirectory: 'fat', ExFatDirectory: 'exfat', ExtDirectory: 'ext',
};
const STATE_LABELS = { Deleted: 'Deleted', InUse: 'In use', Unknown: 'Unknown' };
const MEDIA_LABELS = { Ssd: 'SSD', Hdd: 'HDD', Unknown: 'Unknown media' };
const BYTE_UNITS = ['B', 'KB', 'MB', 'GB', 'TB'];

// Rounds half up at one decimal, as toFixed would not for values like 1.25.
function roundHalfUp(value, decimals) {
  const f = 10 ** decimals;
  return Math.floor(value * f + 0.5 + 1e-9) / f;
}

export function formatBytes(value) {
  if (value === null || value === undefined) return 'None';
  let v = Number(value);
  let unit = 0;
  while (v >= 1024 && unit < BYTE_UNITS.length - 1) {
    v /= 1024;
    unit += 1;
  }
  if (unit === 0) return `${Math.round(v)} B`;
  return `${roundHalfUp(v, 1).toFixed(1)} ${BYTE_UNITS[unit]}`;
}

export function baseNameFromPath(text) {
  const s = String(text ?? '');
  const trimmed = s.replace(/[\\/]+$/, '');
  const pieces = trimmed.split(/[\\/]/);
  const last = pieces[pieces.length - 1];
  return last === '' ? s : last;
}

export function volumeUsagePercent(volume) {
  const total = volume?.total_bytes;
  const available = volume?.available_bytes;
  if (total === null || total === undefined || available === null || available === undefined || total === 0) return null;
  const used = Math.min(Math.max(total - available, 0), total);
  return (used / total) * 100;
}

export function volumeUsageHtml(volume) {
  const percent = volumeUsagePercent(volume);
  if (percent === null) return '<div class="usage">Space usage: unknown</div>';
  const p = Math.min(Math.max(percent, 0), 100);
  const usage = `${Math.floor(p + 0.5)}% used \u00b7 ${formatBytes(volume.available_bytes)} available`;
  return `<div class="usage" title="${escapeHtml(usage)}">${escapeHtml(usage)}</div>`
    + `<div class="usage-track" aria-hidden="true"><div class="usage-fill" style="width: ${p}%"></div></div>`;
}

export function mediaKindLabel(kind) {
  return MEDIA_LABELS[kind] ?? 'Unknown media';
}

function pad2(n) {
  return String(n).padStart(2, '0');
}

// A time of 0 is the zero of the clock a record was read with (a FILETIME at or
// before 1970 converts to it, and an MFT-slack record often holds nothing else): no
// file was written at that moment, so it tells no time and shows as a missing one.
function unknownTime(ms) {
  return ms === null || ms === undefined || Number(ms) === 0;
}

export function formatCompactDate(ms) {
  if (unknownTime(ms)) return 'None';
  const d = new Date(Number(ms));
  return `${d.getFullYear()}-${pad2(d.getMonth() + 1)}-${pad2(d.getDate())} ${pad2(d.getHours())}:${pad2(d.getMinutes())}`;
}

// The widest text `formatCompactDate` gives for a year of four digits (any time a
// file really carries: 1970 to 9999): its shape with every digit `digit`. Drawn with
// the widest digit of a font, no date of the format is wider.
export function widestCompactDate(digit) {
  return formatCompactDate(Date.UTC(2000, 5, 15, 12, 0)).replace(/\d/g, digit);
}

export function formatDate(ms) {
  if (unknownTime(ms)) return 'None';
  return new Date(Number(ms)).toLocaleString(undefined, {
    year: 'numeric', month: 'numeric', day: 'numeric', hour: 'numeric', minute: '2-digit', second: '2-digit',
  });
}

export function qualityClass(quality) {
  return QUALITY_CLASSES[quality] ?? 'blocked';
}

// A quality badge: its label may be cut short where the badge has little room, so
// the label is also its tooltip.
export function qualityPillHtml(quality, label) {
  return `<span class="pill ${qualityClass(quality)}" title="${escapeHtml(label)}">${escapeHtml(label)}</span>`;
}

export function qualityLabel(quality) {
  return QUALITY_LABELS[quality] ?? String(quality ?? '');
}

export function fileQualityLabel(file) {
  if (file.source === 'NtfsMftSlack' && file.quality === 'Unsupported') return 'Name clue only';
  return qualityLabel(file.quality);
}

// The family of a file-system name as the scans tell them apart ("FAT32" and "fat"
// are both FAT), or null for a name no scan reads.
function fileSystemFamily(fsType) {
  const name = String(fsType ?? '').replace(/[\s\-_]/g, '').toUpperCase();
  if (name === 'NTFS') return 'ntfs';
  if (/^FAT(12|16|32)?$/.test(name)) return 'fat';
  if (name === 'EXFAT') return 'exfat';
  if (/^EXT[234]$/.test(name)) return 'ext';
  return null;
}

// Whether a scan of a volume of `fsType` can yield candidates of `source` (a source
// filter's value; "All" always can). An unknown file system is given the benefit.
export function sourceCanComeFrom(source, fsType) {
  const family = SOURCE_FILE_SYSTEMS[source];
  if (!family) return true;
  const of = fileSystemFamily(fsType);
  return of === null || of === family;
}

export function sourceLabel(source) {
  return SOURCE_LABELS[source] ?? String(source ?? '');
}

export function stateLabel(state) {
  return STATE_LABELS[state] ?? String(state ?? '');
}

export function escapeHtml(text) {
  return String(text ?? '')
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/'/g, '&#039;');
}

export function errorText(error) {
  if (error instanceof Error) return error.message;
  if (error && typeof error === 'object' && typeof error.message === 'string') return error.message;
  return String(error);
}

export function clamp(value, lower, upper) {
  return Math.min(upper, Math.max(lower, value));
}
