// Recovery of the ticked candidates, the recovery log and the recovered-files tab.
import { baseNameFromPath, errorText, escapeHtml, formatBytes, qualityLabel, qualityPillHtml } from './format.js';
import { HELD_IDS_LIMIT, state } from './state.js';
import { recoveryBatchStatus, recoveryNamesTextFromNames } from './texts.js';
import { iconHtml } from './markup.js';
import { trackEvent } from './service.js';
import {
  byId, holdPageStateNow, invokeCommand, openDialog, pageDialogAnswer, pageRecoveries,
} from './bridge.js';
import { setBusy, setStatus, updateControls } from './status.js';
import { emptyRow, renderCategoryNav, renderResults, rowDrawer } from './results.js';
import { loadPreview, renderDetails, renderDetailsShellState } from './details.js';
import { registerViews } from './views.js';

registerViews({ renderRecoveredFilesPage });

function chooseRecoveryDirectory(names, count) {
  const title = count === 1 ? `Select recovery destination for "${names[0]}"` : `Select recovery destination for ${count} files`;
  // The purpose lets the window hand the answer to a page loaded in place of this one.
  return openDialog({ title, directory: true, filters: [], defaultPath: null, purpose: RECOVERY_PURPOSE });
}

const RECOVERY_PURPOSE = 'recover';

function endPendingRecovery() {
  state.pendingRecovery = null;
  state.pendingRecoveryNames = [];
  renderRecoveryLog();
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
  // Held before the dialog opens: should this page be gone when it answers, the page
  // loaded since recovers these files into the folder chosen.
  const held = ids.length <= HELD_IDS_LIMIT;
  state.pendingRecovery = {
    scanId, fileIds: held ? ids : null, names: held ? names : names.slice(0, 3), count: ids.length, running: false,
  };
  holdPageStateNow();
  let folder = null;
  try {
    const answer = await chooseRecoveryDirectory(names, ids.length);
    folder = typeof answer === 'string' && answer ? answer : null;
  } catch (error) {
    endPendingRecovery();
    setStatus(errorText(error), true);
    return;
  }
  if (!folder) {
    endPendingRecovery();
    setStatus('Recovery cancelled');
    return;
  }
  await recoverInto(scanId, ids, names, folder);
}

// Recovers `ids` of the scan `scanId` into `folder` and tells the outcome.
async function recoverInto(scanId, ids, names, folder) {
  state.pendingRecoveryNames = names;
  state.pendingRecovery = { ...(state.pendingRecovery ?? { scanId, fileIds: null, names, count: ids.length }), running: true };
  renderRecoveryLog();
  setBusy(true, `Recovering ${ids.length} files`);
  holdPageStateNow();
  try {
    const outcome = await invokeCommand('recover_selected_files', { scanId, fileIds: ids, outputDir: folder });
    state.recoveryBatchesSeen += 1;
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
    state.recoveryBatchesSeen += 1;
    trackEvent('recovery.failed', { message: errorText(error).slice(0, 240), selectedCount: ids.length });
    setStatus(errorText(error), true);
  } finally {
    endPendingRecovery();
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

// A page loaded anew while the last one recovered files, or waited on the folder for
// them: their names show as pending until the outcome or the folder's answer comes.
export function showHeldRecovery(held) {
  const pending = held?.pendingRecovery;
  if (!pending || typeof pending !== 'object' || !Array.isArray(pending.names)) return;
  state.pendingRecovery = pending;
  state.pendingRecoveryNames = pending.names;
  renderRecoveryLog();
  if (pending.running) setStatus(`Recovering ${pending.count ?? pending.names.length} files`);
}

// The recovered-files list again, from every recovery of this run that the back end
// kept, and the outcome of the newest one whose answer went to the page that was gone.
// Read once the page's first command has been answered: the command thread runs one
// call at a time, so a recovery the last page started has ended by then.
export async function restoreRecoveries(held) {
  let history;
  try {
    history = await pageRecoveries();
  } catch {
    return;
  }
  const batches = Array.isArray(history?.batches) ? history.batches : [];
  const list = (value) => (Array.isArray(value) ? value : []);
  const newestFirst = [...batches].reverse();
  state.recoveryLog = newestFirst.flatMap((b) => list(b.recovered));
  state.recoveryFailures = newestFirst.flatMap((b) => list(b.failed)).slice(0, 20);
  // The log beside the status shows only the newest batches of the scan shown, as it
  // did before the reload; the other sources' files stay in the Recovered Files tab.
  const others = newestFirst.findIndex((b) => b.scan_id !== state.scanId);
  if (others >= 0) {
    const older = newestFirst.slice(others);
    logShownFrom = {
      recovered: older.flatMap((b) => list(b.recovered))[0] ?? null,
      failure: older.flatMap((b) => list(b.failed))[0] ?? null,
    };
  }
  const seen = Math.max(0, Number(held?.recoveryBatchesSeen) || 0);
  const unseen = batches.slice(seen).filter((b) => !b.running);
  state.recoveryBatchesSeen = seen + unseen.length;
  for (const b of unseen) {
    if (b.scan_id !== state.scanId) continue;
    for (const r of list(b.recovered)) {
      state.selectedFileIds.delete(r.file_id);
      state.selectedFileNames.delete(r.file_id);
    }
  }
  const last = unseen.at(-1);
  if (last) {
    endPendingRecovery();
    if (list(last.recovered).length) state.activePage = 'recovered';
    if (typeof last.error === 'string') {
      setStatus(last.error, true);
    } else {
      // The back end keeps the first failures of a batch and their count.
      const failed = [...list(last.failed)];
      failed.length = Math.max(failed.length, Number(last.failed_count) || 0);
      setStatus(recoveryBatchStatus(list(last.recovered), failed), failed.length > 0);
    }
  }
  renderRecoveryLog();
  renderResults();
  renderDetails();
}

// Answers of dialogs that the last page opened and that were answered after it was
// gone: the recovery's folder is acted on, as the last page would have; a choice made
// in any other dialog is said to be dropped. Waits while such a dialog is open.
export async function takeDialogAnswers(held) {
  let pending = held?.pendingRecovery ?? null;
  for (;;) {
    let got;
    try {
      got = await pageDialogAnswer();
    } catch {
      return;
    }
    if (!got || typeof got !== 'object') return;
    const forRecovery = got.purpose === RECOVERY_PURPOSE;
    if (forRecovery && pending && Array.isArray(pending.fileIds) && typeof pending.scanId === 'string' && !pending.running) {
      const { scanId, fileIds, names } = pending;
      pending = null;
      if (typeof got.error === 'string' && got.error) {
        endPendingRecovery();
        setStatus(got.error, true);
      } else if (typeof got.answer === 'string' && got.answer) {
        await recoverInto(scanId, fileIds, names, got.answer);
      } else {
        endPendingRecovery();
        setStatus('Recovery cancelled');
      }
    } else {
      if (forRecovery) endPendingRecovery();
      setStatus(`The answer to "${got.title}" came after the page was reloaded and was dropped; please choose again`, true);
    }
  }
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
