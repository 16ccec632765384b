// The status line, the busy and scanning flags, and the rule that enables or
// disables each control.
import { clamp, escapeHtml, SOURCE_FILTER_OPTIONS } from './format.js';
import { state } from './state.js';
import { isDeepScanOptions } from './texts.js';
import { iconHtml } from './markup.js';
import { trackEvent } from './service.js';
import { byId } from './bridge.js';
import { views } from './views.js';

export function setStatus(message, error = false, progress = null) {
  state.status = message;
  if (error) trackEvent('app.error', { message: String(message).slice(0, 240) });
  const el = byId('status');
  const hasProgress = progress !== null && progress !== undefined;
  const value = hasProgress ? clamp(Number(progress), 0, 100) : null;
  el.className = `status${error ? ' error' : ''}${hasProgress ? ' with-progress' : ''}`;
  el.title = message;
  let html = '<div class="status-line">';
  if (error) html += `<span class="status-icon">${iconHtml('AlertTriangle', 16)}</span>`;
  html += `<span class="status-message">${escapeHtml(message)}</span>`;
  if (hasProgress) html += `<span class="status-percent">${Math.round(value)}%</span>`;
  html += '</div>';
  if (hasProgress) html += `<div class="status-track" aria-hidden="true"><div class="status-fill" style="width: ${value}%"></div></div>`;
  el.innerHTML = html;
}

export function setBusy(busy, text) {
  state.busy = busy;
  document.body.classList.toggle('busy', busy);
  updateControls();
  if (text) setStatus(text);
  views.renderVolumes();
}

export function setScanning(scanning) {
  state.scanning = scanning;
  if (!scanning) state.stopping = false;
  document.body.classList.toggle('scanning', scanning);
  updateControls();
  views.updateViewMode();
  views.renderVolumes();
}

export function canOfferDeepScan() {
  return state.scanId !== null && !state.scanning && state.scanProgress?.stage === 'Completed'
    && !isDeepScanOptions(state.currentScanOptions);
}

export function updateControls() {
  const start = byId('start-scan');
  start.disabled = state.busy || state.scanning;
  start.classList.toggle('scan-running', state.scanning);
  start.querySelector('.scan-button-label').textContent = state.scanning ? 'Scanning' : 'Rescan Current Volume';
  const deep = byId('deep-scan');
  const offer = canOfferDeepScan();
  deep.hidden = !offer;
  deep.disabled = !offer || state.busy || state.scanning;
  byId('stop-scan').disabled = !(state.scanning && !state.stopping);
  byId('refresh-volumes').disabled = state.busy;
  byId('recover').disabled = !(!state.busy && state.activePage === 'results' && state.scanId !== null && state.selectedFileIds.size > 0);
}

export function populateSourceFilter() {
  const el = document.getElementById('source-filter');
  if (!el) return;
  el.innerHTML = '<option value="All">All sources</option>'
    + SOURCE_FILTER_OPTIONS.map(([v, l]) => `<option value="${v}">${escapeHtml(l)}</option>`).join('');
  el.value = state.source;
}

export function updateSortDirControl() {
  const el = document.getElementById('sort-dir');
  if (!el) return;
  const asc = state.sortDir === 'asc';
  el.innerHTML = iconHtml(asc ? 'ChevronUp' : 'ChevronDown', 18);
  el.title = asc ? 'Ascending - click for descending' : 'Descending - click for ascending';
  el.setAttribute('aria-label', asc ? 'Ascending' : 'Descending');
}
