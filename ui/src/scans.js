// Scan control: starting a quick or full scan, the questions before it, stopping,
// the progress poll, the step panel, and the scan's usage events.
import { QUICK_RAW_MFT_SCAN_BYTES, SCAN_POLL_INTERVAL_MS, SCAN_RESULTS_REFRESH_INTERVAL_MS } from './constants.js';
import { errorText, escapeHtml } from './format.js';
import { emptyCategoryCounts, selectedVolume, state } from './state.js';
import { directoryTreeRootPath } from './paths.js';
import {
  progressPercent, progressText, scanCompleteText, stepPercent, stepStatusLabel, stepValueText,
} from './texts.js';
import { trackEvent } from './service.js';
import { askConfirm, byId, invokeCommand } from './bridge.js';
import { canOfferDeepScan, setBusy, setScanning, setStatus, updateControls } from './status.js';
import { addPreparedVolumes, renderVolumes, updateViewMode, volumeDisplayName } from './sources.js';
import {
  dropSourceFilterNotFrom, refreshResults, renderResults, resultFiltersActive, unfilteredResultCount,
} from './results.js';
import { clearPreviewObjectUrl, renderDetails } from './details.js';
import { startRecoveryLogForNewSource } from './recovery.js';
import { views } from './views.js';

// The selected volume's details, carried by every scan's usage events.
function selectedVolumeTelemetry() {
  const v = selectedVolume();
  if (!v) return {};
  return {
    fsType: v.fs_type, mediaKind: v.media_kind, isSystem: v.is_system, supported: v.is_read_only_scan_supported,
    totalGb: v.total_bytes === null || v.total_bytes === undefined ? null : Math.round(v.total_bytes / 1073741824),
  };
}

function scanOptionsCopy(options) {
  return { ...options };
}

function quickScanOptions() {
  return { ...state.options, metadata_scan: true, raw_mft_scan: false, signature_scan: false, full_usn_scan: true };
}

function deepScanOptions() {
  return { ...state.options, metadata_scan: true, raw_mft_scan: true, signature_scan: true, full_usn_scan: true };
}

export async function chooseVolume(key) {
  if (state.scanning || state.busy) return;
  state.selectedVolumeId = key;
  renderVolumes();
  await startAutoScan();
}

async function startAutoScan() {
  const v = selectedVolume();
  if (!v) {
    setStatus('Select a volume first', true);
    return;
  }
  if (!v.is_read_only_scan_supported) {
    setStatus(v.reason || 'This volume does not support read-only scanning', true);
    return;
  }
  if (state.scanning) {
    setStatus('A scan is already running in the background', true);
    return;
  }
  if (v.is_system) {
    const ok = await askConfirm(`Scan system drive ${volumeDisplayName(v)}? System drives contain many files, so the scan may take longer. A quick scan will start after you confirm.`);
    if (!ok) return;
  }
  state.options = quickScanOptions();
  updateControls();
  await startScan(state.options, 'quick');
}

export async function startScan(options, mode = 'quick') {
  views.hideContextMenu();
  if (state.scanning) {
    setStatus('A scan is already running in the background', true);
    return;
  }
  if (state.selectedVolumeId === null) {
    setStatus('Select a supported volume first', true);
    return;
  }
  const copy = scanOptionsCopy(options ?? state.options);
  if (mode === 'quick' && copy.raw_mft_scan && (copy.max_raw_mft_bytes === null || copy.max_raw_mft_bytes === undefined)) {
    copy.max_raw_mft_bytes = QUICK_RAW_MFT_SCAN_BYTES;
  }
  if (!copy.metadata_scan && !copy.raw_mft_scan && !copy.signature_scan) {
    setStatus('Enable at least one scan mode', true);
    return;
  }
  setBusy(true, mode === 'deep' ? 'Starting deep scan' : 'Starting background scan');
  trackEvent('scan.start_requested', {
    mode, metadataScan: copy.metadata_scan, rawMftScan: copy.raw_mft_scan, signatureScan: copy.signature_scan, ...selectedVolumeTelemetry(),
  });
  clearPreviewObjectUrl();
  stopScanPolling();
  // What a refused start must put back: the scan still shown keeps its volume,
  // options and progress.
  const previous = { scanVolumeId: state.scanVolumeId, currentScanOptions: state.currentScanOptions, scanProgress: state.scanProgress };
  // The shown results carry over only to a full scan of the very source they came from.
  const keep = mode === 'deep' && state.results.length > 0 && state.scanVolumeId === state.selectedVolumeId;
  state.scanProgress = null;
  state.scanPollInFlight = false;
  state.lastResultsRefreshMs = 0;
  state.lastResultsProgressCount = null;
  state.lastResultsRenderSignature = '';
  state.stopping = false;
  state.keepPreviousResultsUntilNewScanResults = keep;
  state.resultRequestSeq += 1;
  if (!keep) {
    state.results = [];
    state.resultTotal = 0;
    state.resultOffset = 0;
    state.categoryCounts = emptyCategoryCounts();
    state.directoryCounts = [];
    state.directoryTreeCache = [];
    state.directoryTreeCacheKey = '';
  }
  state.directoryPageLoading = false;
  dropSourceFilterNotFrom(selectedVolume()?.fs_type);
  state.scanVolumeId = state.selectedVolumeId;
  state.currentScanOptions = copy;
  state.selectedFileIds = new Set();
  state.selectedFileNames = new Map();
  state.activeFileId = null;
  state.activePage = 'results';
  if (!keep) {
    state.resultViewMode = 'directory';
    state.category = 'All';
    state.directoryPath = directoryTreeRootPath();
    state.expandedDirectories = new Set([directoryTreeRootPath()]);
  }
  renderResults();
  renderDetails();
  renderScanSteps();
  try {
    const v = selectedVolume();
    const scanId = v && v.origin
      ? await invokeCommand('start_scan_prepared', { volume: v, options: copy })
      : await invokeCommand('start_scan', { volumeId: v ? v.id : state.selectedVolumeId, options: copy });
    state.scanId = scanId;
    if (state.scanVolumeId !== previous.scanVolumeId) startRecoveryLogForNewSource();
    state.missingSessionSource = null;
    state.homeView = false;
    updateViewMode();
    setScanning(true);
    setStatus(mode === 'deep' ? 'Full scan started' : 'Background quick scan started', false, 0);
    trackEvent('scan.started', { mode, ...selectedVolumeTelemetry() });
    startScanPolling();
  } catch (error) {
    state.keepPreviousResultsUntilNewScanResults = false;
    state.scanVolumeId = previous.scanVolumeId;
    state.currentScanOptions = previous.currentScanOptions;
    state.scanProgress = previous.scanProgress;
    renderScanSteps();
    trackEvent('scan.start_failed', { message: errorText(error).slice(0, 240), ...selectedVolumeTelemetry() });
    setStatus(errorText(error), true);
  } finally {
    setBusy(false);
  }
}

// "Rescan Current Volume". After a saved session whose source is not in the volume
// list was loaded, the selected volume is another one: until the user selects one
// (or opens the source), the rescan says that the session's source is not at hand.
export function rescanCurrentVolume() {
  const missing = state.missingSessionSource;
  if (missing && missing.selectedVolumeId === state.selectedVolumeId) {
    setStatus(`Cannot rescan: the source of this saved session (${missing.label}) is not in the volume list; open it to scan it again`, true);
    return undefined;
  }
  return startScan(quickScanOptions(), 'quick');
}

export async function startDeepScan() {
  if (!canOfferDeepScan()) {
    setStatus('There is no quick-scan result to continue from', true);
    return;
  }
  const ok = await askConfirm('A full scan checks residual MFT records and file signatures across all unallocated space, which takes longer. Continue?');
  if (!ok) return;
  state.options = deepScanOptions();
  updateControls();
  await startScan(state.options, 'deep');
}

export async function stopScan() {
  if (state.scanId === null || !state.scanning || state.stopping) return;
  state.stopping = true;
  updateControls();
  setStatus('Stopping scan...');
  try {
    await invokeCommand('stop_scan', { scanId: state.scanId });
    trackEvent('scan.stop_requested', selectedVolumeTelemetry());
  } catch (error) {
    state.stopping = false;
    updateControls();
    setStatus(errorText(error), true);
  }
}

// The page was loaded anew while a scan it had started still runs (the last page's
// process ended): follow that scan as the last page did, from the arguments it was
// started with, unless the user has already started or loaded something else.
export function takeUpScan({ scanId, start }) {
  if (typeof scanId !== 'string' || state.scanId !== null || state.scanning || state.busy) return;
  const args = start && typeof start === 'object' ? start : {};
  if (args.volume && typeof args.volume === 'object') {
    // A prepared source (an image, a lost partition) is listed again and selected.
    addPreparedVolumes([args.volume], args.volume.origin === 'lost' ? 'lost' : 'image');
  } else if (typeof args.volumeId === 'string') {
    state.selectedVolumeId = args.volumeId;
  }
  dropSourceFilterNotFrom(selectedVolume()?.fs_type);
  state.scanVolumeId = state.selectedVolumeId;
  state.currentScanOptions = args.options && typeof args.options === 'object' ? scanOptionsCopy(args.options) : null;
  state.scanId = scanId;
  state.homeView = false;
  state.activePage = 'results';
  state.directoryPath = directoryTreeRootPath();
  state.expandedDirectories = new Set([directoryTreeRootPath()]);
  updateViewMode();
  setScanning(true);
  renderResults();
  renderScanSteps();
  startScanPolling();
}

// The page was loaded anew in place of one that showed the scan `held.scanId` (the
// window held what it showed): that scan is shown again. One the last page followed,
// or one whose job still runs, is followed again, and the poll tells how it went
// meanwhile; another one's results are listed again. True when it is followed.
export async function resumeShownScan(held, running) {
  state.scanId = held.scanId;
  state.scanVolumeId = typeof held.scanVolumeId === 'string' ? held.scanVolumeId : null;
  state.currentScanOptions = held.currentScanOptions && typeof held.currentScanOptions === 'object'
    ? scanOptionsCopy(held.currentScanOptions) : null;
  state.scanProgress = held.scanProgress && typeof held.scanProgress === 'object' ? held.scanProgress : null;
  state.missingSessionSource = held.missingSessionSource ?? null;
  state.homeView = held.homeView === true && !running && !held.scanning;
  updateViewMode();
  renderScanSteps();
  if (running || held.scanning) {
    setScanning(true);
    renderResults();
    startScanPolling();
    return true;
  }
  await refreshResults({ forceRender: true });
  updateControls();
  return false;
}

function startScanPolling() {
  stopScanPolling();
  pollScanProgress();
  state.scanPollId = setInterval(pollScanProgress, SCAN_POLL_INTERVAL_MS);
}

export function stopScanPolling() {
  if (state.scanPollId !== null) clearInterval(state.scanPollId);
  state.scanPollId = null;
}

function endFollowing() {
  stopScanPolling();
  setScanning(false);
  state.stopping = false;
  updateControls();
}

async function pollScanProgress() {
  if (state.scanId === null || state.scanPollInFlight) return;
  state.scanPollInFlight = true;
  const scanId = state.scanId;
  try {
    const progress = await invokeCommand('get_scan_progress', { scanId });
    if (scanId !== state.scanId) return;
    state.scanProgress = progress;
    renderScanSteps(progress);
    const endedShort = progress.stage === 'Cancelled' || progress.stage === 'Failed';
    if (progress.stage !== 'Completed' && !endedShort) {
      const now = Date.now();
      const emptyAndFound = state.results.length === 0 && progress.discovered_files > 0;
      const changed = progress.discovered_files !== state.lastResultsProgressCount
        && now - state.lastResultsRefreshMs >= SCAN_RESULTS_REFRESH_INTERVAL_MS;
      if (emptyAndFound || changed) {
        await refreshResults({ reloadPreview: false, skipRenderIfUnchanged: true });
        state.lastResultsRefreshMs = Date.now();
        state.lastResultsProgressCount = progress.discovered_files;
      }
    }
    if (scanId !== state.scanId) return;
    if (progress.stage === 'Completed') {
      stopScanPolling();
      await refreshResults({ forceRender: true });
      // What the scan found is told whatever the filters hide: "nothing found" for a
      // list that a filter emptied would send the user off to a deep scan. It is read
      // while the scan is still followed, so no other start comes in between.
      const found = resultFiltersActive() ? (await unfilteredResultCount(scanId)) ?? state.categoryCounts.All : state.categoryCounts.All;
      // The whole scan's count under the search, quality and source filters: the
      // directory view opens at the root, which seldom holds a deleted file itself.
      const n = state.categoryCounts.All;
      setScanning(false);
      state.stopping = false;
      updateControls();
      state.scanCompleteStatus = null;
      if (found === 0 && !state.currentScanOptions?.signature_scan) {
        setStatus('No deleted candidates found. Only deleted files are shown; existing files are hidden. If the file was permanently deleted, continue with a deep scan.', false, 100);
        trackEvent('scan.deep_scan_suggested', selectedVolumeTelemetry());
      } else {
        const extra = progress.message && progress.message !== 'Scan complete' ? `; ${progress.message}` : '';
        // The hidden count follows the filters from here on (results.js).
        state.scanCompleteStatus = { scanId, found, extra, text: scanCompleteText(found, n, extra) };
        setStatus(state.scanCompleteStatus.text, false, 100);
      }
      trackEvent('scan.completed', { discoveredFiles: n, progressDiscoveredFiles: progress.discovered_files, ...selectedVolumeTelemetry() });
    } else if (progress.stage === 'Cancelled') {
      stopScanPolling();
      await listInterimResults(scanId);
      endFollowing();
      setStatus(progress.message || 'Scan stopped', false, progressPercent(progress));
      trackEvent('scan.cancelled', { discoveredFiles: progress.discovered_files, ...selectedVolumeTelemetry() });
    } else if (progress.stage === 'Failed') {
      stopScanPolling();
      await listInterimResults(scanId);
      endFollowing();
      setStatus(`Scan failed${progress.message ? `: ${progress.message}` : ''}`, true);
      trackEvent('scan.failed', { message: (progress.message || 'Scan failed').slice(0, 240), ...selectedVolumeTelemetry() });
    } else {
      setStatus(progressText(progress), false, progressPercent(progress));
    }
  } catch (error) {
    if (scanId === state.scanId) {
      endFollowing();
      trackEvent('scan.poll_failed', { message: errorText(error).slice(0, 240), ...selectedVolumeTelemetry() });
      setStatus(errorText(error), true);
    }
  } finally {
    state.scanPollInFlight = false;
  }
}

// A scan that was stopped or failed keeps what the stages that ended before found,
// in its last interim report: the list shows it as the end is shown, whatever the
// last refresh during the scan held (the poll refreshes at most every few seconds,
// and a full scan that continues a quick one still shows the quick scan's list until
// its own first candidates). The scan ends here, so an empty report empties the list.
// A listing that fails leaves the list as it was. It runs while the scan is still
// followed, so no other start comes in between.
async function listInterimResults(scanId) {
  if (scanId !== state.scanId) return;
  state.keepPreviousResultsUntilNewScanResults = false;
  try {
    await refreshResults({ forceRender: true });
  } catch {
    // The end is still told; the list stays as it was.
  }
}

export function renderScanSteps(progress = state.scanProgress) {
  const panel = byId('scan-steps');
  if (!progress || !Array.isArray(progress.steps) || !progress.steps.length) {
    panel.innerHTML = '';
    panel.classList.remove('visible');
    return;
  }
  panel.classList.add('visible');
  panel.innerHTML = progress.steps.map((step) => {
    const percent = stepPercent(step);
    const value = stepValueText(step);
    const status = String(step.status).toLowerCase();
    const meta = stepStatusLabel(step.status) + (value ? ` \u00b7 ${value}` : '');
    // A narrow panel cuts the name and the details short: each shows whole on hover,
    // with the step's message under it.
    const tip = (text) => escapeHtml(step.message ? `${text}\n${step.message}` : text);
    return `<div class="scan-step ${escapeHtml(status)}"${step.message ? ` title="${escapeHtml(step.message)}"` : ''}>`
      + `<div class="step-head"><span class="step-name" title="${tip(step.label)}">${escapeHtml(step.label)}</span>`
      + `<span class="step-meta" title="${tip(meta)}">${escapeHtml(meta)}</span>`
      + `${percent !== null ? `<span class="step-percent">${Math.round(percent)}%</span>` : ''}</div>`
      + `<div class="step-track" aria-hidden="true"><div class="step-fill" style="width: ${percent ?? 0}%"></div></div></div>`;
  }).join('');
}
