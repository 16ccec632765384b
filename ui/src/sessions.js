// Saved sessions (the scan-history dialog and loading one into the results view)
// and the report export of the shown scan.
import { errorText, escapeHtml, formatCompactDate } from './format.js';
import { state } from './state.js';
import { directoryTreeRootPath } from './paths.js';
import { trackEvent } from './service.js';
import { byId, invokeCommand, saveDialog } from './bridge.js';
import { setBusy, setStatus, updateControls } from './status.js';
import {
  closeSimpleModal, modalHint, openSimpleModal, renderVolumes, sessionSourceKey, updateViewMode,
} from './sources.js';
import { renderScanSteps, stopScanPolling } from './scans.js';
import { dropSourceFilterNotFrom, refreshResults } from './results.js';
import { startRecoveryLogForNewSource } from './recovery.js';

export async function openSessionModal() {
  openSimpleModal('session-modal', 'session-modal-open');
  byId('session-content').innerHTML = modalHint('Loading saved sessions\u2026');
  try {
    renderSessionList(await invokeCommand('list_saved_sessions', {}));
  } catch (error) {
    byId('session-content').innerHTML = modalHint(`Failed to load saved sessions: ${errorText(error)}`, true);
  }
}

export function renderSessionList(sessions) {
  const content = byId('session-content');
  if (!Array.isArray(sessions) || !sessions.length) {
    content.innerHTML = modalHint('No saved sessions yet. Completed scans are saved automatically.');
    return;
  }
  content.innerHTML = `<div class="session-list">${sessions.map((s, i) => {
    const title = `${s.volume_label ? s.volume_label : s.label} \u00b7 ${s.fs_type}`;
    const meta = `${s.label} \u00b7 ${s.result_count} candidates \u00b7 ${formatCompactDate(s.completed_ms)}`;
    return `<div class="session-item"><div class="session-info"><div class="session-title-text">${escapeHtml(title)}</div>`
      + `<div class="session-meta">${escapeHtml(meta)}</div></div>`
      + `<div class="session-actions"><button type="button" class="secondary compact" data-session-load="${i}">Load</button>`
      + `<button type="button" class="danger compact" data-session-delete="${i}">Delete</button></div></div>`;
  }).join('')}</div>`;
  content.querySelectorAll('[data-session-load]').forEach((b) => b.addEventListener('click', () => {
    const s = sessions[Number(b.dataset.sessionLoad)];
    loadSessionById(s.id, s);
  }));
  content.querySelectorAll('[data-session-delete]').forEach((b) => b.addEventListener('click', () => deleteSessionById(sessions[Number(b.dataset.sessionDelete)].id)));
}

async function deleteSessionById(sessionId) {
  try {
    await invokeCommand('delete_session', { sessionId });
    renderSessionList(await invokeCommand('list_saved_sessions', {}));
    trackEvent('session.deleted', { sessionId });
  } catch (error) {
    setStatus(`Failed to delete saved session: ${errorText(error)}`, true);
  }
}

function resetResultView() {
  state.results = [];
  state.resultOffset = 0;
  state.category = 'All';
  state.resultViewMode = 'directory';
  state.directoryPath = directoryTreeRootPath();
  state.expandedDirectories = new Set([directoryTreeRootPath()]);
  state.selectedFileIds = new Set();
  state.selectedFileNames = new Map();
  state.activeFileId = null;
  state.activePage = 'results';
  state.lastResultsRenderSignature = '';
}

// Rescanning scans the selected volume: the session's own source becomes the
// selection when it is in the volume list; when it is not, the rescan says so rather
// than scanning whichever volume happens to be selected.
function showSessionSource(summary) {
  state.missingSessionSource = null;
  if (!summary) return;
  const key = sessionSourceKey(summary);
  if (key !== null) {
    state.selectedVolumeId = key;
    renderVolumes();
  } else {
    state.missingSessionSource = { label: summary.label, selectedVolumeId: state.selectedVolumeId };
  }
}

// `summary`, the session's row when it was loaded from the list, names its source.
export async function loadSessionById(sessionId, summary = null) {
  if (state.scanning) {
    setStatus('A scan is in progress; cannot load a saved session', true);
    return;
  }
  setBusy(true, 'Loading saved session');
  try {
    const id = await invokeCommand('load_session', { sessionId });
    closeSimpleModal('session-modal');
    stopScanPolling();
    state.homeView = false;
    updateViewMode();
    state.scanId = id;
    startRecoveryLogForNewSource();
    state.scanProgress = {
      scan_id: id, stage: 'Completed', scanned_records: 0, total_records: null, discovered_files: 0,
      message: 'Saved session loaded', steps: [],
    };
    // A session has no steps: the panel must not go on showing the last scan's.
    renderScanSteps();
    state.currentScanOptions = { ...state.options, raw_mft_scan: true, signature_scan: true };
    showSessionSource(summary);
    if (summary) dropSourceFilterNotFrom(summary.fs_type);
    resetResultView();
    await refreshResults({ forceRender: true });
    setStatus('Saved session loaded (snapshot-based candidates may not support preview/recovery)');
    trackEvent('session.loaded', { sessionId });
  } catch (error) {
    setStatus(`Failed to load saved session: ${errorText(error)}`, true);
  } finally {
    setBusy(false);
    updateControls();
  }
}

export async function exportReport() {
  if (state.scanId === null) {
    setStatus('Complete a scan before exporting a report', true);
    return;
  }
  // The report is the one shown when the button was pressed, whatever is shown by
  // the time the save dialog answers.
  const scanId = state.scanId;
  let busySet = false;
  try {
    const path = await saveDialog({
      title: 'Export scan report', defaultPath: 'vantrove-report.json',
      filters: [{ name: 'JSON report', extensions: ['json'] }, { name: 'CSV report', extensions: ['csv'] }],
    });
    if (typeof path !== 'string' || !path) return;
    const format = path.toLowerCase().endsWith('.csv') ? 'csv' : 'json';
    setBusy(true, 'Exporting report');
    busySet = true;
    await invokeCommand('export_scan_report', { scanId, format, outputPath: path });
    setStatus(`Report exported: ${path}`);
    trackEvent('report.exported', { format });
  } catch (error) {
    setStatus(`Failed to export report: ${errorText(error)}`, true);
  } finally {
    if (busySet) setBusy(false);
  }
}
