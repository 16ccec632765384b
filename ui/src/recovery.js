// Recovery of the ticked candidates, the recovery log and the recovered-files tab.
import { baseNameFromPath, errorText, escapeHtml, formatBytes, qualityLabel, qualityPillHtml } from './format.js';
import { state } from './state.js';
import { recoveryBatchStatus, recoveryNamesTextFromNames } from './texts.js';
import { iconHtml } from './markup.js';
import { trackEvent } from './service.js';
import { byId, invokeCommand, openDialog } from './bridge.js';
import { setBusy, setStatus, updateControls } from './status.js';
import { emptyRow, renderCategoryNav, renderResults, rowDrawer } from './results.js';
import { loadPreview, renderDetails, renderDetailsShellState } from './details.js';
import { registerViews } from './views.js';

registerViews({ renderRecoveredFilesPage });

function chooseRecoveryDirectory(names, count) {
  const title = count === 1 ? `Select recovery destination for "${names[0]}"` : `Select recovery destination for ${count} files`;
  return openDialog({ title, directory: true, filters: [], defaultPath: null });
}

export async function recoverSelected() {
  if (state.scanId === null || state.selectedFileIds.size === 0) {
    setStatus('Select files to recover', true);
    return;
  }
  // The ids and the scan they belong to are taken together, before the dialog: the
  // shown scan may change while it is open, and ids name candidates of one scan only.
  const ids = [...state.selectedFileIds];
  const scanId = state.scanId;
  trackEvent('recovery.requested', { selectedCount: ids.length, resultCount: state.resultTotal });
  const names = ids.map((id) => state.results.find((f) => f.id === id)?.name ?? state.selectedFileNames.get(id) ?? id);
  state.pendingRecoveryNames = names;
  renderRecoveryLog();
  setStatus(`Select a recovery destination folder: ${recoveryNamesTextFromNames(names)}`);
  let folder = null;
  try {
    const answer = await chooseRecoveryDirectory(names, ids.length);
    folder = typeof answer === 'string' && answer ? answer : null;
  } catch (error) {
    state.pendingRecoveryNames = [];
    renderRecoveryLog();
    setStatus(errorText(error), true);
    return;
  }
  if (!folder) {
    state.pendingRecoveryNames = [];
    renderRecoveryLog();
    setStatus('Recovery cancelled');
    return;
  }
  setBusy(true, `Recovering ${ids.length} files`);
  try {
    const outcome = await invokeCommand('recover_selected_files', { scanId, fileIds: ids, outputDir: folder });
    const recovered = Array.isArray(outcome?.recovered) ? outcome.recovered : [];
    const failed = Array.isArray(outcome?.failed) ? outcome.failed : [];
    state.pendingRecoveryNames = [];
    if (failed.length) state.recoveryFailures = [...failed, ...state.recoveryFailures].slice(0, 20);
    state.recoveryLog = [...recovered, ...state.recoveryLog];
    // Only ids of the scan they were taken from are dropped from the selection.
    if (scanId === state.scanId) {
      for (const r of recovered) {
        state.selectedFileIds.delete(r.file_id);
        state.selectedFileNames.delete(r.file_id);
      }
    }
    if (recovered.length) state.activePage = 'recovered';
    renderRecoveryLog();
    renderResults();
    renderDetails();
    const active = state.results.find((f) => f.id === state.activeFileId);
    if (state.activePage === 'results' && active) loadPreview(active);
    setStatus(recoveryBatchStatus(recovered, failed), failed.length > 0);
    trackEvent('recovery.completed', { requestedCount: ids.length, recoveredCount: recovered.length, failedCount: failed.length });
  } catch (error) {
    trackEvent('recovery.failed', { message: errorText(error).slice(0, 240), selectedCount: ids.length });
    setStatus(errorText(error), true);
  } finally {
    state.pendingRecoveryNames = [];
    renderRecoveryLog();
    setBusy(false);
  }
}

// The log beside the status line tells what was recovered from the source shown:
// the newest entries of the log and of the failures at the moment another source's
// scan or a saved session was shown mark where its rows begin. The "Recovered Files"
// tab still lists every file recovered since the page was loaded.
let logShownFrom = { recovered: null, failure: null };

export function startRecoveryLogForNewSource() {
  logShownFrom = { recovered: state.recoveryLog[0] ?? null, failure: state.recoveryFailures[0] ?? null };
  renderRecoveryLog();
}

// The entries of a newest-first list that came after `mark`. A mark no longer in the
// list was pushed out by newer entries (the failures keep only the newest), so all are.
function entriesAfter(list, mark) {
  const at = mark === null ? -1 : list.indexOf(mark);
  return at < 0 ? list : list.slice(0, at);
}

export function renderRecoveryLog() {
  const recoveredHere = entriesAfter(state.recoveryLog, logShownFrom.recovered);
  const failedHere = entriesAfter(state.recoveryFailures, logShownFrom.failure);
  const rows = [];
  // A name or path cut short shows whole on hover, with a failure's error after it.
  const row = (cls, icon, text, code, title) => `<div class="${cls}"${title ? ` title="${escapeHtml(title)}"` : ''}>${icon}`
    + `<span class="log-text" title="${escapeHtml(title ? `${text}\n${title}` : text)}">${escapeHtml(text)}</span>`
    + `<code title="${escapeHtml(code)}">${escapeHtml(code)}</code></div>`;
  for (const n of state.pendingRecoveryNames) rows.push(row('log-row pending', `<span class="pending-icon">${iconHtml('FolderOutput', 16)}</span>`, n, 'Pending'));
  for (const f of failedHere.slice(0, 3)) rows.push(row('log-row failed', `<span class="status-icon">${iconHtml('AlertTriangle', 16)}</span>`, f.name || f.file_id, 'Failed', f.error));
  for (const r of recoveredHere.slice(0, 5)) rows.push(row('log-row', `<span class="ok-icon">${iconHtml('CircleCheck', 16)}</span>`, r.source_path, String(r.sha256 ?? '').slice(0, 16)));
  if (recoveredHere.length > 5) rows.push(row('log-row more', '<span></span>', 'Open the "Recovered Files" page to view more recovery records', String(recoveredHere.length)));
  byId('recovery-log').innerHTML = rows.join('');
}

export function filteredRecoveredFiles() {
  const q = state.query.trim().toLowerCase();
  return state.recoveryLog.filter((r) => (state.quality === 'All' || r.quality === state.quality)
    && (!q || [r.source_path, r.output_path, r.sha256].some((t) => String(t ?? '').toLowerCase().includes(q))));
}

export function renderRecoveredFilesPage() {
  byId('results-head').innerHTML = `<tr>${['File Name', 'Original Path', 'Saved To', 'Size', 'Quality', 'SHA256']
    .map((t) => `<th title="${t}">${t}</th>`).join('')}</tr>`;
  renderCategoryNav(false);
  byId('result-pager').classList.add('hidden');
  const list = filteredRecoveredFiles();
  byId('result-count').textContent = `${state.recoveryLog.length} recovered files`;
  byId('result-count').title = byId('result-count').textContent;
  byId('selected-count').textContent = list.length === state.recoveryLog.length ? 'Current session' : `Filtered ${list.length}`;
  renderDetailsShellState(false);
  const body = byId('results-body');
  rowDrawer.cancel(body);
  if (!state.recoveryLog.length) body.innerHTML = emptyRow('No recovery records', 6);
  else if (!list.length) body.innerHTML = emptyRow('No matching recovery records', 6);
  else {
    body.innerHTML = list.map((r) => {
      const name = baseNameFromPath(r.output_path || r.source_path);
      return `<tr class="recovered-row"><td><span class="file-cell"><span class="file-icon recovered">${iconHtml('CircleCheck', 16)}</span>`
        + `<span class="file-name" title="${escapeHtml(name)}">${escapeHtml(name)}</span></span></td>`
        + `<td class="path-cell" title="${escapeHtml(r.source_path)}">${escapeHtml(r.source_path)}</td>`
        + `<td class="path-cell" title="${escapeHtml(r.output_path)}">${escapeHtml(r.output_path)}</td>`
        + `<td>${escapeHtml(formatBytes(r.bytes_written))}</td>`
        + `<td>${qualityPillHtml(r.quality, qualityLabel(r.quality))}</td>`
        + `<td><code title="${escapeHtml(r.sha256)}">${escapeHtml(String(r.sha256 ?? '').slice(0, 16))}</code></td></tr>`;
    }).join('');
  }
  updateControls();
}
