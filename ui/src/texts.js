// Texts of scan progress, steps and recovery outcomes, and the preview byte tests.
import { formatBytes } from './format.js';
import { normalizedExtension, fileKindLabel, hasExt } from './filekinds.js';
import { PREVIEW_IMAGE_LIMIT, PREVIEW_OTHER_LIMIT } from './constants.js';

const STAGE_LABELS = {
  Idle: 'Waiting to scan', ReadingBootSector: 'Reading volume information', ReadingMft: 'Scanning MFT',
  ParsingRecords: 'Parsing metadata', SignatureScan: 'Signature scan', Completed: 'Scan complete',
  Cancelled: 'Scan stopped', Failed: 'Scan failed',
};
const STEP_STATUS_LABELS = {
  Pending: 'Pending', Running: 'Running', Completed: 'Completed', Skipped: 'Skipped', Cancelled: 'Stopped', Failed: 'Failed',
};

export function stageLabel(stage) {
  return STAGE_LABELS[stage] ?? String(stage ?? '');
}

export function stepStatusLabel(status) {
  return STEP_STATUS_LABELS[status] ?? String(status ?? '');
}

function hasPositiveTotal(total) {
  return total !== null && total !== undefined && Number(total) > 0;
}

export function stepPercent(step) {
  if (!hasPositiveTotal(step.total)) return null;
  return (Math.min(Number(step.scanned), Number(step.total)) / Number(step.total)) * 100;
}

export function stepValueText(step) {
  if (!hasPositiveTotal(step.total)) return '';
  const scanned = Math.min(Number(step.scanned), Number(step.total));
  if (step.key === 'Metadata') return `${scanned} / ${step.total} records`;
  return `${formatBytes(scanned)} / ${formatBytes(step.total)}`;
}

export function progressText(progress) {
  const message = progress.message ? progress.message : stageLabel(progress.stage);
  return `${message}, found ${progress.discovered_files} candidates`;
}

// The status line at the end of a scan: what the scan found, whatever the search and
// filters hide, and how many of those they hide now (`shown` is the count under them).
export function scanCompleteText(found, shown, extra = '') {
  const hidden = found > shown ? `, ${found - shown} hidden by the filters` : '';
  return `Scan complete: found ${found} deleted candidates${hidden}${extra}`;
}

export function progressPercent(progress) {
  if (!hasPositiveTotal(progress.total_records)) return null;
  return (Math.min(Number(progress.scanned_records), Number(progress.total_records)) / Number(progress.total_records)) * 100;
}

export function isDeepScanOptions(options) {
  return !!options && options.raw_mft_scan === true && options.signature_scan === true;
}

export function recoveryNamesTextFromNames(names) {
  if (!names.length) return 'No files selected';
  const head = names.slice(0, 3).join(', ');
  return names.length > 3 ? `${head} (${names.length} files total)` : head;
}

export function recoveryBatchStatus(recovered, failed) {
  const r = recovered.length;
  const f = failed.length;
  if (f === 0) return `Recovered ${r} files`;
  const first = failed[0];
  const n = first.name ? first.name : first.file_id;
  if (r === 0) return `Failed to recover ${f}: ${n}, ${first.error}`;
  return `Recovered ${r}, failed ${f}: ${n}`;
}

export const TEXT_EXTENSIONS = ['txt', 'log', 'csv', 'json', 'xml', 'html', 'css', 'js', 'ts', 'tsx', 'rs', 'md',
  'toml', 'yaml', 'yml', 'sql', 'py', 'java', 'c', 'cpp', 'h', 'cs', 'php'];

export function isImageCandidate(file) {
  return file.content_kind === 'Image' || fileKindLabel(file) === 'Image';
}

export function maxPreviewBytes(file) {
  return isImageCandidate(file) ? PREVIEW_IMAGE_LIMIT : PREVIEW_OTHER_LIMIT;
}

export function expectsTextPreview(file) {
  return file.content_kind === 'Code' || hasExt(normalizedExtension(file), TEXT_EXTENSIONS);
}

export function looksLikeTextBytes(bytes) {
  const n = Math.min(bytes.length, 4096);
  if (n === 0) return false;
  let control = 0;
  for (let i = 0; i < n; i += 1) {
    const b = bytes[i];
    if (b === 0) return false;
    if ((b >= 1 && b <= 8) || (b >= 14 && b <= 31)) control += 1;
  }
  return control / n < 0.02;
}

export function isTextPreview(file, bytes) {
  return looksLikeTextBytes(bytes) && expectsTextPreview(file);
}

export function imageMime(_file, bytes) {
  const at = (i, list) => list.every((v, k) => bytes[i + k] === v);
  if (at(0, [0xff, 0xd8])) return 'image/jpeg';
  if (at(0, [0x89, 0x50, 0x4e, 0x47])) return 'image/png';
  if (at(0, [0x47, 0x49, 0x46])) return 'image/gif';
  if (at(0, [0x42, 0x4d])) return 'image/bmp';
  if (at(0, [0x52, 0x49, 0x46, 0x46]) && at(8, [0x57, 0x45, 0x42, 0x50])) return 'image/webp';
  return null;
}

export function hexPreview(bytes, truncated) {
  const n = Math.min(bytes.length, 1024);
  const lines = [];
  for (let off = 0; off < n; off += 16) {
    const row = [];
    let chars = '';
    for (let i = off; i < Math.min(off + 16, n); i += 1) {
      row.push(bytes[i].toString(16).padStart(2, '0'));
      chars += bytes[i] >= 32 && bytes[i] <= 126 ? String.fromCharCode(bytes[i]) : '.';
    }
    lines.push(`${off.toString(16).padStart(8, '0')}  ${row.join(' ').padEnd(47, ' ')}  ${chars}`);
  }
  if (truncated || bytes.length > 1024) lines.push('... Preview truncated');
  return lines.join('\n');
}

export function decodeTextPreview(bytes, truncated) {
  let text = new TextDecoder('utf-8', { fatal: false, ignoreBOM: false }).decode(Uint8Array.from(bytes));
  if (truncated) text += '\n\n... Showing only the readable leading content';
  return text;
}
