// The details pane: a candidate's details, its content preview, and folding the pane.
import {
  errorText, escapeHtml, fileQualityLabel, formatBytes, formatDate, qualityPillHtml, sourceLabel, stateLabel,
} from './format.js';
import { state } from './state.js';
import { contentKindLabel, isDirectoryCandidate } from './filekinds.js';
import {
  decodeTextPreview, expectsTextPreview, hexPreview, imageMime, isImageCandidate, isTextPreview, maxPreviewBytes,
} from './texts.js';
import { iconHtml } from './markup.js';
import { byId, invokeCommand } from './bridge.js';

export function clearPreviewObjectUrl() {
  state.previewRequestId += 1;
  if (state.previewObjectUrl) URL.revokeObjectURL(state.previewObjectUrl);
  state.previewObjectUrl = null;
}

function renderPreviewNotice(message) {
  const box = document.getElementById('preview-content');
  if (!box) return;
  box.className = 'preview-box';
  box.innerHTML = `<div class="preview-empty">${escapeHtml(message)}</div>`;
}

export async function loadPreview(f) {
  if (state.activePage !== 'results' || !document.getElementById('preview-content')) return;
  clearPreviewObjectUrl();
  if (f.source === 'NtfsMftSlack' && f.quality === 'Unsupported') {
    renderPreviewNotice('The original file name or directory clue was found, but no recoverable data stream was located. If the file was permanently deleted, try signature scanning; if it still exists, it is hidden by the deleted-candidate filter.');
    return;
  }
  if (state.scanId === null || isDirectoryCandidate(f) || f.quality === 'Unsupported') {
    renderPreviewNotice('This item has no readable preview content');
    return;
  }
  state.previewRequestId += 1;
  const request = state.previewRequestId;
  const box = byId('preview-content');
  box.className = 'preview-box';
  box.textContent = 'Reading preview';
  try {
    const reply = await invokeCommand('preview_file_content', { scanId: state.scanId, fileId: f.id, maxBytes: maxPreviewBytes(f) });
    if (request === state.previewRequestId && state.activeFileId === f.id) renderFilePreview(f, reply);
  } catch (error) {
    if (request === state.previewRequestId && state.activeFileId === f.id) renderPreviewNotice(`Unable to read preview: ${errorText(error)}`);
  }
}

function renderFilePreview(f, reply) {
  const box = document.getElementById('preview-content');
  if (!box) return;
  const bytes = Array.isArray(reply?.bytes) ? reply.bytes : [];
  if (!bytes.length) {
    renderPreviewNotice('File content is empty');
    return;
  }
  const mime = imageMime(f, bytes);
  if (mime) {
    const url = URL.createObjectURL(new Blob([Uint8Array.from(bytes)], { type: mime }));
    state.previewObjectUrl = url;
    box.className = 'preview-box image-preview';
    box.innerHTML = (reply.truncated ? '<div class="preview-warning">Image preview was truncated; the file is large or later data is unreadable</div>' : '')
      + `<img class="preview-image" alt="${escapeHtml(f.name)}">`;
    const img = box.querySelector('img');
    img.addEventListener('error', () => renderPreviewNotice('An image header was found, but the image data is incomplete or overwritten and cannot be rendered'));
    img.src = url;
    return;
  }
  if (isTextPreview(f, bytes)) {
    box.className = 'preview-box text-preview';
    const pre = document.createElement('pre');
    pre.textContent = decodeTextPreview(bytes, reply.truncated);
    box.replaceChildren(pre);
    return;
  }
  if (expectsTextPreview(f)) {
    renderPreviewNotice('The data does not look like text. The file may be overwritten or the record may point to the wrong data area.');
    return;
  }
  if (isImageCandidate(f)) {
    renderPreviewNotice('The data does not start with a valid image header. The file may be overwritten or the record may point to the wrong data area.');
    return;
  }
  box.className = 'preview-box hex-preview';
  const pre = document.createElement('pre');
  pre.textContent = hexPreview(bytes, reply.truncated);
  box.replaceChildren(pre);
}

export function renderDetails() {
  const el = byId('details');
  if (state.activePage !== 'results') {
    clearPreviewObjectUrl();
    renderDetailsShellState(false);
    el.className = 'details-empty';
    el.textContent = 'Switch back to scan results to view previews';
    return;
  }
  const f = state.results.find((r) => r.id === state.activeFileId);
  renderDetailsShellState(!!f);
  if (!f) {
    clearPreviewObjectUrl();
    el.className = 'details-empty';
    el.textContent = 'Select a result';
    return;
  }
  const rows = [
    ['Path', f.path],
    ['Size', formatBytes(f.size)],
    ['State', stateLabel(f.state)],
    ['Content Type', f.content_kind ? contentKindLabel(f.content_kind) : 'Unrecognized'],
    ['Source', sourceLabel(f.source)],
    ['Record No.', f.record_number === null || f.record_number === undefined ? 'None' : String(f.record_number)],
    ['Created', formatDate(f.created_ms)],
    ['Modified', formatDate(f.modified_ms)],
    ['Data Runs', String(Array.isArray(f.data_runs) ? f.data_runs.length : 0)],
    ['Raw Offset', f.raw_offset === null || f.raw_offset === undefined ? 'None' : String(f.raw_offset)],
  ];
  const notes = Array.isArray(f.notes) && f.notes.length ? f.notes.map((n) => `<div>${escapeHtml(n)}</div>`).join('') : 'No warnings';
  el.className = 'details';
  el.innerHTML = `<div class="detail-head"><strong>${escapeHtml(f.name)}</strong>${qualityPillHtml(f.quality, fileQualityLabel(f))}</div>`
    + `<dl class="detail-list">${rows.map(([k, v]) => `<dt>${k}</dt><dd>${escapeHtml(v)}</dd>`).join('')}</dl>`
    + `<div class="notes">${notes}</div>`
    + '<div class="preview-section"><h3>Content Preview</h3><div id="preview-content" class="preview-box">Reading preview</div></div>';
}

export function renderDetailsShellState(has) {
  let open = has;
  if (open === undefined) open = state.activePage === 'results' && state.results.some((r) => r.id === state.activeFileId);
  if (state.activePage !== 'results') open = false;
  document.body.classList.toggle('details-open', !!open);
  document.body.classList.toggle('details-collapsed', !!open && state.detailsCollapsed);
  const button = document.getElementById('toggle-details');
  const icon = document.getElementById('details-toggle-icon');
  if (!button || !icon) return;
  const text = state.detailsCollapsed ? 'Expand file details and preview' : 'Collapse file details and preview';
  button.title = text;
  button.setAttribute('aria-label', text);
  icon.innerHTML = iconHtml(state.detailsCollapsed ? 'ChevronLeft' : 'ChevronRight', 18);
}

export function toggleDetailsPane() {
  state.detailsCollapsed = !state.detailsCollapsed;
  renderDetailsShellState();
}

export function expandDetailsPane() {
  if (state.activeFileId === null) return;
  state.detailsCollapsed = false;
  renderDetailsShellState();
}
