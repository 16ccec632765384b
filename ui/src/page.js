// The page's behaviour: start-up, bindings, the command bridge, sources, scans,
// result browsing, recovery, preview, context menu, help and About.
import {
  APP_VERSION, FILE_CATEGORIES, QUICK_RAW_MFT_SCAN_BYTES, RESULT_PAGE_SIZE, SCAN_POLL_INTERVAL_MS,
  SCAN_RESULTS_REFRESH_INTERVAL_MS, PAGE_ADDRESSES, UNKNOWN_DIRECTORY_PATH,
} from './constants.js';
import {
  SOURCE_FILTER_OPTIONS, baseNameFromPath, clamp, errorText, escapeHtml, fileQualityLabel, formatBytes,
  formatCompactDate, formatDate, mediaKindLabel, qualityClass, qualityLabel, sourceLabel, stateLabel, volumeUsageHtml,
} from './format.js';
import { state, emptyCategoryCounts, volumeKey, selectedVolume } from './state.js';
import {
  buildDirectoryTree, childDirectoriesForTree, directoryAncestors, directoryDisplayLabel, directoryFullDisplayPath,
  directoryTreeRootPath, flattenDirectoryTree, normalizeDirectoryPath, resultFullDisplayPath, activeResultVolume,
} from './paths.js';
import {
  categoryIcon, fileKindClass, fileKindIcon, fileKindLabel, groupResults, isDirectoryCandidate, normalizedIconExtension,
  contentKindLabel,
} from './filekinds.js';
import {
  decodeTextPreview, expectsTextPreview, hexPreview, imageMime, isDeepScanOptions, isImageCandidate, isTextPreview,
  maxPreviewBytes, progressPercent, progressText, recoveryBatchStatus, recoveryNamesTextFromNames, stepPercent,
  stepStatusLabel, stepValueText, stageLabel,
} from './texts.js';
import { frameMarkup, glyphHtml, iconHtml } from './markup.js';
import { resultSetSignature, rawDirectoryCountsSignature } from './signature.js';
import { loadAppConfig, setServiceBase, trackEvent } from './service.js';
import { FILE_ROW_HEIGHT, GROUP_ROW_HEIGHT, NOTICE_ROW_HEIGHT, createRowDrawer } from './rowdraw.js';
import { MOCK_IMAGE_PATH, MOCK_RECOVERY_FOLDER, MOCK_REPORT_PATH, createMock, openInNewWindow } from './mock.js';

let inShell = false;
let resultSplitterDragging = false;
const defaultFileIconCache = new Map();
const defaultFileIconQueue = [];
const queuedDefaultFileIcons = new Set();
let defaultFileIconQueueActive = false;
let defaultFileIconRenderTimer = null;
// Long result pages go into the table over several frames (see rowdraw.js).
const rowDrawer = createRowDrawer((callback) => requestAnimationFrame(callback), (handle) => cancelAnimationFrame(handle));

// ---- bridge -------------------------------------------------------------------

function shellBridge() {
  return globalThis.__VANTROVE_SHELL__;
}

// Outside the window (an ordinary browser) every command goes to the demonstration
// back end and the dialogs give fixed answers; inside it the mock is never made.
let demo = null;

export function invokeCommand(command, args = {}) {
  if (inShell) return shellBridge().invoke(command, args);
  return demo.invoke(command, args);
}

function openDialog(options) {
  if (inShell) return shellBridge().open(options);
  return Promise.resolve(options && options.directory === true ? MOCK_RECOVERY_FOLDER : MOCK_IMAGE_PATH);
}

function saveDialog(options) {
  if (inShell) return shellBridge().save(options);
  return Promise.resolve(MOCK_REPORT_PATH);
}

async function askConfirm(message) {
  return (await window.confirm(message)) === true;
}

export function byId(id) {
  const el = document.getElementById(id);
  if (!el) throw new Error(`missing #${id}`);
  return el;
}

function fillIcons(root) {
  for (const el of root.querySelectorAll('[data-icon]')) el.innerHTML = iconHtml(el.dataset.icon, 18);
}

// ---- usage events (sent only when the window names a web service) ----------------

function selectedVolumeTelemetry() {
  const v = selectedVolume();
  if (!v) return {};
  return {
    fsType: v.fs_type, mediaKind: v.media_kind, isSystem: v.is_system, supported: v.is_read_only_scan_supported,
    totalGb: v.total_bytes === null || v.total_bytes === undefined ? null : Math.round(v.total_bytes / 1073741824),
  };
}

// ---- status, busy, controls ---------------------------------------------------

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
  renderVolumes();
}

export function setScanning(scanning) {
  state.scanning = scanning;
  if (!scanning) state.stopping = false;
  document.body.classList.toggle('scanning', scanning);
  updateControls();
  updateViewMode();
  renderVolumes();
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

function populateSourceFilter() {
  const el = document.getElementById('source-filter');
  if (!el) return;
  el.innerHTML = '<option value="All">All sources</option>'
    + SOURCE_FILTER_OPTIONS.map(([v, l]) => `<option value="${v}">${escapeHtml(l)}</option>`).join('');
  el.value = state.source;
}

function updateSortDirControl() {
  const el = document.getElementById('sort-dir');
  if (!el) return;
  const asc = state.sortDir === 'asc';
  el.innerHTML = iconHtml(asc ? 'ChevronUp' : 'ChevronDown', 18);
  el.title = asc ? 'Ascending - click for descending' : 'Descending - click for ascending';
  el.setAttribute('aria-label', asc ? 'Ascending' : 'Descending');
}

// ---- sources ------------------------------------------------------------------

export function driveLetterOf(volume) {
  const mp = String(volume.mount_point ?? '');
  return /^[A-Za-z]:/.test(mp) ? mp.slice(0, 2).toUpperCase() : null;
}

export function volumeDisplayName(volume) {
  const label = String(volume.label ?? '').trim();
  const drive = driveLetterOf(volume);
  if (drive) return `${label || 'Local Disk'} (${drive})`;
  if (volume.origin === 'image') return label || volume.mount_point || 'Image volume';
  if (volume.origin === 'lost') return label || volume.mount_point || 'Unmounted partition';
  return label || volume.mount_point || volume.id;
}

function volumeDisabled(volume) {
  return !volume.is_read_only_scan_supported || state.busy || state.scanning;
}

export function renderVolumes() {
  const list = byId('volume-list');
  list.innerHTML = state.volumes.map((v) => {
    const key = volumeKey(v);
    const cls = ['volume-item', v.origin ?? '', key === state.selectedVolumeId ? 'selected' : ''].filter(Boolean).join(' ');
    const fallbackLabel = v.origin === 'image' ? 'Image volume' : v.origin === 'lost' ? 'Unmounted partition' : 'Local Volume';
    const meta = `${v.fs_type} \u00b7 ${formatBytes(v.total_bytes)} \u00b7 ${mediaKindLabel(v.media_kind)}${v.is_system ? ' \u00b7 System drive' : ''}`;
    let badge = '';
    if (v.origin === 'lost') badge = '<span class="volume-badge risk">Lost partition, higher risk</span>';
    else if (v.origin === 'image') badge = '<span class="volume-badge">Disk image</span>';
    return `<button type="button" class="${cls}" data-volume-id="${escapeHtml(key)}"${volumeDisabled(v) ? ' disabled' : ''}>`
      + `<span class="drive">${escapeHtml(v.mount_point || v.id)}</span>`
      + `<span class="label">${escapeHtml(String(v.label ?? '').trim() ? v.label : fallbackLabel)}</span>`
      + `<span class="meta">${escapeHtml(meta)}</span>${badge}${volumeUsageHtml(v)}`
      + `${v.reason ? `<span class="reason">${escapeHtml(v.reason)}</span>` : ''}</button>`;
  }).join('');
  renderDriveHome();
  updateTrimWarning();
}

export function driveTileHtml(v) {
  const name = volumeDisplayName(v);
  let html = `<div class="drive-tile-top"><span class="drive-tile-icon">${iconHtml('HardDrive', 30)}</span>`
    + `<div class="drive-tile-headings"><div class="drive-tile-name" title="${escapeHtml(name)}">${escapeHtml(name)}</div>`
    + `<div class="drive-tile-fs">${escapeHtml(v.fs_type)}</div></div></div>`;
  html += volumeUsageHtml(v);
  const capacity = v.total_bytes !== null && v.total_bytes !== undefined
    ? `${formatBytes(v.available_bytes)} free of ${formatBytes(v.total_bytes)}`
    : `${v.fs_type} \u00b7 Capacity unknown`;
  html += `<div class="drive-tile-capacity">${escapeHtml(capacity)}</div>`;
  const badges = [];
  if (v.is_system) badges.push('<span class="drive-badge system">System drive</span>');
  if (v.origin === 'image') badges.push('<span class="drive-badge">Image</span>');
  if (v.origin === 'lost') badges.push('<span class="drive-badge risk">Lost partition, higher risk</span>');
  if (v.media_kind && v.media_kind !== 'Unknown') badges.push(`<span class="drive-badge kind">${escapeHtml(mediaKindLabel(v.media_kind))}</span>`);
  if (v.media_kind === 'Ssd' && v.trim_enabled === true) badges.push('<span class="drive-badge risk">TRIM</span>');
  if (badges.length) html += `<div class="drive-badges">${badges.join('')}</div>`;
  if (v.reason) html += `<div class="drive-tile-reason">${escapeHtml(v.reason)}</div>`;
  return html;
}

export function renderDriveHome() {
  const grid = byId('drive-grid');
  if (!state.volumes.length) {
    grid.innerHTML = '<div class="drive-empty">No volumes detected. Click refresh in the top-right corner to retry.</div>';
    return;
  }
  grid.innerHTML = state.volumes.map((v) => {
    const key = volumeKey(v);
    const cls = ['drive-tile', v.origin ?? '', v.is_system ? 'system' : '', key === state.selectedVolumeId ? 'selected' : ''].filter(Boolean).join(' ');
    return `<button type="button" class="${cls}" data-volume-id="${escapeHtml(key)}" title="${escapeHtml(v.reason || volumeDisplayName(v))}"${volumeDisabled(v) ? ' disabled' : ''}>${driveTileHtml(v)}</button>`;
  }).join('');
}

function updateTrimWarning() {
  const v = selectedVolume();
  byId('trim-warning').hidden = !(v && v.media_kind === 'Ssd' && v.trim_enabled === true);
}

export function updateViewMode() {
  document.body.classList.toggle('home-view', state.homeView);
  byId('back-to-home').disabled = state.scanning;
}

function showHomeView() {
  if (state.scanning) {
    setStatus('A scan is in progress; cannot return to the disk list', true);
    return;
  }
  state.homeView = true;
  updateViewMode();
}

export async function loadVolumes() {
  setBusy(true, 'Loading volumes');
  try {
    const reply = await invokeCommand('list_recovery_volumes', {});
    state.volumes = Array.isArray(reply) ? reply : [];
    if (state.selectedVolumeId === null) {
      const first = state.volumes.find((v) => v.is_read_only_scan_supported);
      state.selectedVolumeId = first ? first.id : null;
    }
    renderVolumes();
    setStatus(`Detected ${state.volumes.length} volumes`);
    trackEvent('volume.loaded', {
      volumeCount: state.volumes.length, supportedCount: state.volumes.filter((v) => v.is_read_only_scan_supported).length,
    });
  } catch (error) {
    trackEvent('volume.load_failed', { message: errorText(error).slice(0, 240) });
    setStatus(errorText(error), true);
  } finally {
    setBusy(false);
  }
}

export function addPreparedVolumes(records, origin) {
  let added = 0;
  let firstSupported = null;
  for (const record of records) {
    const uid = `${origin}:${record.id}:${record.read_offset ?? 0}`;
    const copy = { ...record, origin, uid };
    const at = state.volumes.findIndex((v) => v.uid === uid);
    if (at >= 0) state.volumes[at] = copy;
    else {
      state.volumes.push(copy);
      added += 1;
    }
    if (firstSupported === null && copy.is_read_only_scan_supported) firstSupported = uid;
  }
  if (firstSupported !== null) state.selectedVolumeId = firstSupported;
  renderVolumes();
  return added;
}

async function openDiskImage() {
  if (state.scanning) {
    setStatus('A scan is in progress; cannot load new volumes', true);
    return;
  }
  let busySet = false;
  try {
    const path = await openDialog({
      title: 'Select a disk image file', directory: false, defaultPath: null,
      filters: [{ name: 'Disk images', extensions: ['img', 'dd', 'bin', 'raw', 'iso', 'vhd', 'vhdx', 'e01'] }],
    });
    if (typeof path !== 'string' || !path) return;
    setBusy(true, 'Probing disk image');
    busySet = true;
    const reply = await invokeCommand('probe_image', { path });
    const entries = Array.isArray(reply) ? reply : [];
    if (!entries.length) {
      setStatus('No scannable volumes found in the image', true);
      return;
    }
    const added = addPreparedVolumes(entries, 'image');
    setStatus(`Found ${entries.length} volumes in the image${added > 0 ? ', added to the list' : ''}`);
    trackEvent('image.probed', { volumeCount: entries.length });
  } catch (error) {
    setStatus(`Failed to open disk image: ${errorText(error)}`, true);
  } finally {
    if (busySet) setBusy(false);
  }
}

function openSimpleModal(id, bodyClass) {
  document.body.classList.add(bodyClass);
  byId(id).setAttribute('aria-hidden', 'false');
}

function closeSimpleModal(id) {
  document.body.classList.remove(id === 'disk-modal' ? 'disk-modal-open' : 'session-modal-open');
  byId(id).setAttribute('aria-hidden', 'true');
}

function modalHint(text, error = false) {
  return `<p class="modal-hint${error ? ' error' : ''}">${escapeHtml(text)}</p>`;
}

async function openDiskModal() {
  if (state.scanning) {
    setStatus('A scan is in progress; cannot load new volumes', true);
    return;
  }
  openSimpleModal('disk-modal', 'disk-modal-open');
  const content = byId('disk-content');
  content.innerHTML = modalHint('Enumerating physical disks\u2026');
  try {
    const disks = await invokeCommand('list_physical_disks', {});
    if (!Array.isArray(disks) || !disks.length) {
      content.innerHTML = modalHint('No physical disks detected (administrator privileges may be required).');
      return;
    }
    content.innerHTML = `<div class="disk-list">${disks.map((d, i) => `<button type="button" class="disk-item" data-disk-index="${i}">`
      + `<span class="disk-name">${escapeHtml(d.id)}</span>`
      + `<span class="disk-meta">${escapeHtml(`Disk ${d.index} \u00b7 ${formatBytes(d.size_bytes)} \u00b7 ${mediaKindLabel(d.media_kind)}`)}</span></button>`).join('')}</div>`
      + '<div id="disk-partitions" class="disk-partitions"></div>';
    content.querySelectorAll('.disk-item').forEach((b) => b.addEventListener('click', () => selectDiskPartitions(disks[Number(b.dataset.diskIndex)])));
  } catch (error) {
    content.innerHTML = modalHint(`Failed to enumerate physical disks: ${errorText(error)}`, true);
  }
}

async function selectDiskPartitions(disk) {
  const area = document.getElementById('disk-partitions');
  if (!area) return;
  area.innerHTML = modalHint(`Scanning partitions on ${disk.id}\u2026`);
  try {
    const parts = await invokeCommand('list_disk_partitions', { diskId: disk.id });
    if (!Array.isArray(parts) || !parts.length) {
      area.innerHTML = modalHint('No scannable partitions were found on this disk.');
      return;
    }
    area.innerHTML = modalHint(`Found ${parts.length} partitions; select one to add it to the scan list:`)
      + `<div class="disk-list">${parts.map((p, i) => `<button type="button" class="disk-item" data-part-index="${i}"${p.is_read_only_scan_supported ? '' : ' disabled'}>`
        + `<span class="disk-name">${escapeHtml(p.mount_point || p.id)}</span>`
        + `<span class="disk-meta">${escapeHtml(`${p.fs_type} \u00b7 ${formatBytes(p.total_bytes)} \u00b7 `)}<span class="risk-text">Lost partition, higher risk</span></span></button>`).join('')}</div>`;
    area.querySelectorAll('.disk-item').forEach((b) => b.addEventListener('click', () => {
      addPreparedVolumes([parts[Number(b.dataset.partIndex)]], 'lost');
      closeSimpleModal('disk-modal');
      setStatus('Lost partition added; select it and click Start Scan');
    }));
  } catch (error) {
    area.innerHTML = modalHint(`Failed to read partitions: ${errorText(error)}`, true);
  }
}

async function openSessionModal() {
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
  content.querySelectorAll('[data-session-load]').forEach((b) => b.addEventListener('click', () => loadSessionById(sessions[Number(b.dataset.sessionLoad)].id)));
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

export async function loadSessionById(sessionId) {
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
    state.scanProgress = {
      scan_id: id, stage: 'Completed', scanned_records: 0, total_records: null, discovered_files: 0,
      message: 'Saved session loaded', steps: [],
    };
    state.currentScanOptions = { ...state.options, raw_mft_scan: true, signature_scan: true };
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

async function exportReport() {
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

// ---- scans --------------------------------------------------------------------

function scanOptionsCopy(options) {
  return { ...options };
}

function quickScanOptions() {
  return { ...state.options, metadata_scan: true, raw_mft_scan: false, signature_scan: false, full_usn_scan: true };
}

function deepScanOptions() {
  return { ...state.options, metadata_scan: true, raw_mft_scan: true, signature_scan: true, full_usn_scan: true };
}

async function chooseVolume(key) {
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
  hideContextMenu();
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

async function startDeepScan() {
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

async function stopScan() {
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
    if (progress.stage !== 'Completed') {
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
      setScanning(false);
      state.stopping = false;
      updateControls();
      // The whole scan's count under the search, quality and source filters: the
      // directory view opens at the root, which seldom holds a deleted file itself.
      const n = state.categoryCounts.All;
      if (n === 0 && !state.currentScanOptions?.signature_scan) {
        setStatus('No deleted candidates found. Only deleted files are shown; existing files are hidden. If the file was permanently deleted, continue with a deep scan.', false, 100);
        trackEvent('scan.deep_scan_suggested', selectedVolumeTelemetry());
      } else {
        const extra = progress.message && progress.message !== 'Scan complete' ? `; ${progress.message}` : '';
        setStatus(`Scan complete: found ${n} deleted candidates${extra}`, false, 100);
      }
      trackEvent('scan.completed', { discoveredFiles: n, progressDiscoveredFiles: progress.discovered_files, ...selectedVolumeTelemetry() });
    } else if (progress.stage === 'Cancelled') {
      endFollowing();
      setStatus(progress.message || 'Scan stopped', false, progressPercent(progress));
      trackEvent('scan.cancelled', { discoveredFiles: progress.discovered_files, ...selectedVolumeTelemetry() });
    } else if (progress.stage === 'Failed') {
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
    return `<div class="scan-step ${escapeHtml(status)}"${step.message ? ` title="${escapeHtml(step.message)}"` : ''}>`
      + `<div class="step-head"><span class="step-name">${escapeHtml(step.label)}</span>`
      + `<span class="step-meta">${escapeHtml(stepStatusLabel(step.status) + (value ? ` \u00b7 ${value}` : ''))}</span>`
      + `${percent !== null ? `<span class="step-percent">${Math.round(percent)}%</span>` : ''}</div>`
      + `<div class="step-track" aria-hidden="true"><div class="step-fill" style="width: ${percent ?? 0}%"></div></div></div>`;
  }).join('');
}

// ---- result browsing ----------------------------------------------------------

function resultFilter() {
  const q = state.query.trim();
  return {
    query: q ? q : null,
    quality: state.quality === 'All' ? null : state.quality,
    source: state.source === 'All' ? null : state.source,
    category: state.resultViewMode === 'type' && state.category !== 'All' ? state.category : null,
    directory: state.resultViewMode === 'directory' ? state.directoryPath : null,
    view_mode: state.resultViewMode,
    sort_by: state.sortBy,
    sort_dir: state.sortDir,
  };
}

export function normalizeCategoryCounts(counts) {
  const out = emptyCategoryCounts();
  if (counts) for (const c of FILE_CATEGORIES) if (typeof counts[c.id] === 'number') out[c.id] = counts[c.id];
  return out;
}

export async function refreshResults({ reloadPreview = true, skipRenderIfUnchanged = false, forceRender = false } = {}) {
  if (state.scanId === null) {
    renderResults();
    return;
  }
  const seq = ++state.resultRequestSeq;
  const scanId = state.scanId;
  const reply = await invokeCommand('list_scan_results_page', {
    scanId, filter: resultFilter(), offset: state.resultOffset, limit: RESULT_PAGE_SIZE,
  });
  // A reply overtaken by a newer refresh, or one for a scan no longer shown, is dropped.
  if (seq !== state.resultRequestSeq || scanId !== state.scanId) return;
  const files = Array.isArray(reply?.results) ? reply.results : [];
  if (state.keepPreviousResultsUntilNewScanResults && state.scanning && state.scanProgress?.stage !== 'Completed'
      && reply.total === 0 && files.length === 0) {
    updateControls();
    return;
  }
  state.keepPreviousResultsUntilNewScanResults = false;
  state.resultTotal = reply.total;
  state.resultOffset = reply.offset;
  state.categoryCounts = normalizeCategoryCounts(reply.category_counts);
  state.directoryCounts = Array.isArray(reply.directory_counts) ? reply.directory_counts : [];
  state.directoryPageLoading = false;
  const signature = resultSetSignature(files);
  const draw = forceRender || !skipRenderIfUnchanged || signature !== state.lastResultsRenderSignature;
  state.results = files;
  state.lastResultsRenderSignature = signature;
  for (const f of files) if (state.selectedFileIds.has(f.id)) state.selectedFileNames.set(f.id, f.name);
  if (draw) renderResults();
  else updateControls();
  const active = files.find((f) => f.id === state.activeFileId);
  if (!reloadPreview && active && document.getElementById('preview-content')) {
    renderDetailsShellState(true);
  } else {
    renderDetails();
    if (active) loadPreview(active);
  }
}

// Refreshes started by a control: a failure is reported, the loading state ends,
// and nothing else changes.
function refreshFromControl(options = {}) {
  return refreshResults(options).catch((error) => {
    setStatus(`Failed to load results: ${errorText(error)}`, true);
    if (state.directoryPageLoading) {
      state.directoryPageLoading = false;
      renderResults();
    }
  });
}

function pageResults(direction) {
  if (state.activePage !== 'results' || state.scanId === null) return undefined;
  const n = clamp(state.resultOffset + direction * RESULT_PAGE_SIZE, 0, Math.max(0, state.resultTotal - 1));
  if (n === state.resultOffset) return undefined;
  state.resultOffset = Math.floor(n / RESULT_PAGE_SIZE) * RESULT_PAGE_SIZE;
  return refreshFromControl({ forceRender: true });
}

export function renderResultTabs() {
  const recovered = state.activePage === 'recovered';
  document.body.classList.toggle('recovered-view', recovered);
  for (const [id, page] of [['results-tab', 'results'], ['recovered-tab', 'recovered']]) {
    const el = byId(id);
    el.classList.toggle('active', state.activePage === page);
    el.setAttribute('aria-selected', state.activePage === page ? 'true' : 'false');
  }
  for (const [id, mode] of [['group-by-type', 'type'], ['group-by-directory', 'directory']]) {
    const el = byId(id);
    el.classList.toggle('active', !recovered && state.resultViewMode === mode);
    el.disabled = recovered;
  }
  const table = byId('results-table');
  table.classList.toggle('scan-table', !recovered);
  table.classList.toggle('recovered-table', recovered);
}

export function renderResults() {
  renderResultTabs();
  if (state.activePage === 'recovered') renderRecoveredFilesPage();
  else renderScanResultsPage();
}

function switchResultPage(page) {
  if (state.activePage === page) return;
  hideContextMenu();
  state.activePage = page;
  renderResults();
  renderDetails();
  const active = state.results.find((f) => f.id === state.activeFileId);
  if (page === 'results' && active) loadPreview(active);
  updateControls();
}

function switchResultViewMode(mode) {
  if (state.resultViewMode === mode) return;
  hideContextMenu();
  state.resultViewMode = mode;
  state.resultOffset = 0;
  if (mode === 'type') state.directoryPath = directoryTreeRootPath();
  else {
    state.category = 'All';
    if (state.directoryPath === null) state.directoryPath = directoryTreeRootPath();
    state.expandedDirectories.add(directoryTreeRootPath());
  }
  refreshFromControl({ forceRender: true });
}

function renderPager() {
  const pager = byId('result-pager');
  const show = state.activePage === 'results' && state.resultTotal > RESULT_PAGE_SIZE;
  pager.classList.toggle('hidden', !show);
  const first = state.resultTotal === 0 ? 0 : state.resultOffset + 1;
  const last = state.resultTotal === 0 ? 0 : state.resultOffset + state.results.length;
  byId('result-page-range').textContent = `${first}-${last} / ${state.resultTotal}`;
  byId('result-prev-page').disabled = state.resultOffset <= 0;
  byId('result-next-page').disabled = state.resultOffset + RESULT_PAGE_SIZE >= state.resultTotal;
}

function directoryTree() {
  const key = rawSignatureKey();
  if (state.directoryTreeCacheKey !== key || !state.directoryTreeCache.length) {
    state.directoryTreeCache = buildDirectoryTree(state.directoryCounts);
    state.directoryTreeCacheKey = key;
  }
  return state.directoryTreeCache;
}

function rawSignatureKey() {
  return rawDirectoryCountsSignature();
}

function childDirectoriesForCurrentDirectory() {
  return childDirectoriesForTree(directoryTree(), state.directoryPath);
}

function emptyRow(text, span = 8) {
  return `<tr><td class="empty-row" colspan="${span}">${escapeHtml(text)}</td></tr>`;
}

function renderScanResultsPage() {
  // Where the table is scrolled, read before anything here changes the layout.
  const wrap = byId('results-body').closest('.table-wrap');
  const view = { scrollTop: wrap ? wrap.scrollTop : 0, height: wrap ? wrap.clientHeight : 0 };
  byId('results-head').innerHTML = '<tr><th class="check-col"><span class="visually-hidden">Select</span></th><th>Name</th><th>Path</th><th>Size</th><th>Created</th><th>Modified</th><th>Quality</th><th>Source</th></tr>';
  renderCategoryNav(true);
  const files = state.results;
  const dirView = state.resultViewMode === 'directory';
  const folders = dirView ? childDirectoriesForCurrentDirectory() : [];
  const first = state.resultTotal === 0 ? 0 : state.resultOffset + 1;
  const last = state.resultTotal === 0 ? 0 : state.resultOffset + files.length;
  let count;
  if (!dirView) {
    count = state.category === 'All'
      ? `${state.resultTotal} deleted candidates \u00b7 showing ${first}-${last}`
      : `${state.category}: ${state.resultTotal} \u00b7 showing ${first}-${last}`;
  } else {
    count = `${directoryDisplayLabel(state.directoryPath)}: ${folders.length ? `${folders.length} folders, ` : ''}${state.resultTotal} deleted candidates`
      + `${state.resultTotal > 0 ? ` \u00b7 files ${first}-${last}` : ''}`;
  }
  byId('result-count').textContent = count;
  byId('selected-count').textContent = `${state.selectedFileIds.size} selected`;
  renderPager();
  const body = byId('results-body');
  const rows = [];
  const row = (html, height = FILE_ROW_HEIGHT) => rows.push({ html, height });
  if (state.directoryPageLoading) {
    for (const f of folders) row(renderDirectoryListRow(f));
    row(emptyRow('Loading directory...'), NOTICE_ROW_HEIGHT);
  } else if (!files.length && !folders.length && state.resultTotal === 0) {
    row(emptyRow('No deleted candidates. Only deleted files are shown; existing files are hidden.'), NOTICE_ROW_HEIGHT);
  } else if (!files.length && !folders.length) {
    row(emptyRow('No matches on this page. Existing files are not shown in the deleted-file recovery list.'), NOTICE_ROW_HEIGHT);
  } else if (dirView) {
    for (const f of folders) row(() => renderDirectoryListRow(f));
    for (const f of files) row(() => renderFileResultRow(f));
  } else {
    for (const g of groupResults(files)) {
      row(`<tr class="group-row"><td colspan="8"><span class="group-title">${escapeHtml(g.label)}</span><span class="group-count">${g.items.length} files</span></td></tr>`, GROUP_ROW_HEIGHT);
      for (const f of g.items) row(() => renderFileResultRow(f));
    }
  }
  rowDrawer.draw(body, rows, view);
  updateControls();
}

function renderFileResultRow(f) {
  const label = fileKindLabel(f);
  const checked = state.selectedFileIds.has(f.id) ? ' checked' : '';
  const disabled = f.quality === 'Unsupported' ? ' disabled' : '';
  const path = resultFullDisplayPath(f.path);
  return `<tr class="file-row${f.id === state.activeFileId ? ' active' : ''}" data-file-id="${escapeHtml(f.id)}">`
    + `<td class="check-col"><input type="checkbox" aria-label="Select ${escapeHtml(f.name)}"${checked}${disabled}></td>`
    + `<td><span class="file-cell" title="${escapeHtml(label)}"><span class="file-icon ${fileKindClass(f)}">${fileIconHtml(f)}</span><span class="file-name">${escapeHtml(f.name)}</span></span></td>`
    + `<td class="path-cell" title="${escapeHtml(path)}">${escapeHtml(path)}</td>`
    + `<td>${escapeHtml(formatBytes(f.size))}</td>`
    + `<td>${escapeHtml(formatCompactDate(f.created_ms))}</td>`
    + `<td>${escapeHtml(formatCompactDate(f.modified_ms))}</td>`
    + `<td><span class="pill ${qualityClass(f.quality)}">${escapeHtml(fileQualityLabel(f))}</span></td>`
    + `<td>${escapeHtml(sourceLabel(f.source))}</td></tr>`;
}

function renderDirectoryListRow(node) {
  const full = directoryFullDisplayPath(node.path);
  return `<tr class="directory-row" data-directory-path="${escapeHtml(node.path)}"><td class="check-col"></td>`
    + `<td><span class="file-cell" title="Directory"><span class="file-icon directory">${glyphHtml('Folder')}</span><span class="file-name">${escapeHtml(node.label)}</span></span></td>`
    + `<td class="path-cell" title="${escapeHtml(full)}">${escapeHtml(full)}</td><td>Directory</td><td></td><td></td><td></td>`
    + `<td>${node.count} deleted candidates</td></tr>`;
}

export function renderCategoryNav(visible) {
  const nav = byId('category-nav');
  if (!visible) {
    nav.classList.add('hidden');
    nav.innerHTML = '';
    return;
  }
  nav.classList.remove('hidden');
  if (state.resultViewMode === 'directory') {
    renderDirectoryTreeNav(nav);
    return;
  }
  nav.innerHTML = FILE_CATEGORIES.map((c) => {
    const active = c.id === state.category;
    return `<button type="button" class="category-item${active ? ' active' : ''}" data-category="${c.id}" aria-pressed="${active}">`
      + `<span class="category-icon">${iconHtml(categoryIcon(c.id), 16)}</span><span class="category-label">${c.label}</span>`
      + `<span class="category-count">${state.categoryCounts[c.id] ?? 0}</span></button>`;
  }).join('');
}

function renderDirectoryTreeNav(nav) {
  const tree = directoryTree();
  for (const a of directoryAncestors(state.directoryPath)) if (a !== state.directoryPath) state.expandedDirectories.add(a);
  nav.innerHTML = flattenDirectoryTree(tree, state.expandedDirectories).map((n) => {
    const hasChildren = n.children.size > 0;
    const expanded = hasChildren && state.expandedDirectories.has(n.path);
    const active = n.path === state.directoryPath;
    const icon = hasChildren
      ? `<span class="category-icon directory-node-icon">${iconHtml(expanded ? 'ChevronDown' : 'ChevronRight', 12)}${iconHtml(expanded ? 'FolderOpen' : 'Folder', 16)}</span>`
      : `<span class="category-icon directory-node-icon"><span class="directory-spacer"></span>${iconHtml('Folder', 16)}</span>`;
    return `<button type="button" class="category-item directory-tree-item${active ? ' active' : ''}" data-directory="${escapeHtml(n.path)}" data-expandable="${hasChildren}" aria-pressed="${active}"${hasChildren ? ` aria-expanded="${expanded}"` : ''} style="--tree-depth: ${n.depth}">`
      + `${icon}<span class="category-label" title="${escapeHtml(directoryFullDisplayPath(n.path))}">${escapeHtml(n.label)}</span>`
      + `<span class="category-count">${n.count}</span></button>`;
  }).join('');
}

function handleCategoryNavClick(event) {
  const button = event.target.closest('button');
  if (!button) return;
  if (button.dataset.category !== undefined) {
    state.category = button.dataset.category;
    state.resultOffset = 0;
    refreshFromControl();
    return;
  }
  if (button.dataset.directory !== undefined) {
    const path = button.dataset.directory;
    if (path && button.dataset.expandable === 'true') {
      if (state.expandedDirectories.has(path)) state.expandedDirectories.delete(path);
      else state.expandedDirectories.add(path);
    }
    openDirectory(path || directoryTreeRootPath());
  }
}

export function openDirectory(path, { expandSelf = false } = {}) {
  state.directoryPath = normalizeDirectoryPath(path);
  for (const a of directoryAncestors(state.directoryPath)) {
    if (a !== state.directoryPath || expandSelf) state.expandedDirectories.add(a);
  }
  state.resultOffset = 0;
  state.activeFileId = null;
  state.results = [];
  state.resultTotal = 0;
  state.directoryPageLoading = true;
  clearPreviewObjectUrl();
  renderResults();
  renderDetails();
  return refreshFromControl({ forceRender: true });
}

function handleResultsBodyChange(event) {
  if (state.activePage !== 'results') return;
  const box = event.target;
  if (!(box instanceof HTMLInputElement) || box.type !== 'checkbox') return;
  const row = box.closest('tr[data-file-id]');
  if (!row) return;
  const id = row.dataset.fileId;
  if (box.checked) {
    state.selectedFileIds.add(id);
    const f = state.results.find((r) => r.id === id);
    if (f) state.selectedFileNames.set(id, f.name);
  } else {
    state.selectedFileIds.delete(id);
    state.selectedFileNames.delete(id);
  }
  byId('selected-count').textContent = `${state.selectedFileIds.size} selected`;
  updateControls();
}

function handleResultsBodyClick(event) {
  if (state.activePage !== 'results') return;
  if (event.target.closest('input')) return;
  const dirRow = event.target.closest('tr[data-directory-path]');
  if (dirRow) {
    openDirectory(dirRow.dataset.directoryPath, { expandSelf: true });
    return;
  }
  const row = event.target.closest('tr[data-file-id]');
  if (!row) return;
  const f = state.results.find((r) => r.id === row.dataset.fileId);
  if (f) selectFile(f);
}

export function selectFile(f) {
  hideContextMenu();
  state.activePage = 'results';
  state.activeFileId = f.id;
  state.detailsCollapsed = false;
  renderResults();
  renderDetails();
  loadPreview(f);
}

function startResultSplitterDrag(event) {
  if (state.activePage !== 'results') return;
  resultSplitterDragging = true;
  try { byId('result-splitter').setPointerCapture(event.pointerId); } catch { /* pointer already gone */ }
  document.body.classList.add('resizing-results-nav');
  event.preventDefault();
}

function dragResultSplitter(event) {
  if (!resultSplitterDragging) return;
  const pane = document.querySelector('.results-pane');
  if (!pane) return;
  const box = pane.getBoundingClientRect();
  const upper = Math.min(420, box.width * 0.45);
  state.resultNavWidth = Math.min(upper, Math.max(130, event.clientX - box.left));
  applyResultNavWidth();
}

function stopResultSplitterDrag() {
  if (!resultSplitterDragging) return;
  resultSplitterDragging = false;
  document.body.classList.remove('resizing-results-nav');
}

function applyResultNavWidth() {
  const pane = document.querySelector('.results-pane');
  if (pane) pane.style.setProperty('--result-nav-width', `${state.resultNavWidth}px`);
}

// ---- file icons ---------------------------------------------------------------

function defaultFileIconForFile(f) {
  if (fileKindClass(f) === 'directory') return null;
  const k = normalizedIconExtension(f);
  if (!k) return null;
  if (defaultFileIconCache.has(k)) return defaultFileIconCache.get(k);
  queueDefaultFileIcon(k);
  return null;
}

function fileIconHtml(f) {
  const url = defaultFileIconForFile(f);
  if (url) return `<img class="app-file-icon" src="${escapeHtml(url)}" alt="" aria-hidden="true">`;
  return glyphHtml(fileKindIcon(f));
}

function queueDefaultFileIcon(k) {
  if (defaultFileIconCache.has(k) || queuedDefaultFileIcons.has(k)) return;
  queuedDefaultFileIcons.add(k);
  defaultFileIconQueue.push(k);
  pumpDefaultFileIconQueue();
}

async function pumpDefaultFileIconQueue() {
  if (defaultFileIconQueueActive) return;
  defaultFileIconQueueActive = true;
  try {
    while (defaultFileIconQueue.length) {
      const k = defaultFileIconQueue.shift();
      queuedDefaultFileIcons.delete(k);
      if (defaultFileIconCache.has(k)) continue;
      let answer = null;
      try {
        answer = await invokeCommand('get_default_file_icon', { extension: k });
      } catch {
        answer = null;
      }
      defaultFileIconCache.set(k, typeof answer === 'string' && answer.startsWith('data:image/') ? iconObjectUrl(answer) : null);
      scheduleDefaultFileIconRender();
    }
  } finally {
    defaultFileIconQueueActive = false;
  }
}

// The icon under a short blob: address made once per extension: the data URL itself
// would be repeated, kilobytes long, in every row of that type.
function iconObjectUrl(dataUrl) {
  const comma = dataUrl.indexOf(',');
  const meta = dataUrl.slice(5, comma);
  if (comma < 0 || !meta.endsWith(';base64') || typeof URL.createObjectURL !== 'function') return dataUrl;
  try {
    const bytes = Uint8Array.from(atob(dataUrl.slice(comma + 1)), (c) => c.charCodeAt(0));
    return URL.createObjectURL(new Blob([bytes], { type: meta.slice(0, -';base64'.length) }));
  } catch {
    return dataUrl;
  }
}

function scheduleDefaultFileIconRender() {
  if (defaultFileIconRenderTimer !== null) return;
  defaultFileIconRenderTimer = setTimeout(() => {
    defaultFileIconRenderTimer = null;
    if (state.activePage === 'results') renderResults();
  }, 80);
}

// ---- recovery -----------------------------------------------------------------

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

export function renderRecoveryLog() {
  const rows = [];
  const row = (cls, icon, text, code, title) => `<div class="${cls}"${title ? ` title="${escapeHtml(title)}"` : ''}>${icon}`
    + `<span class="log-text">${escapeHtml(text)}</span><code>${escapeHtml(code)}</code></div>`;
  for (const n of state.pendingRecoveryNames) rows.push(row('log-row pending', `<span class="pending-icon">${iconHtml('FolderOutput', 16)}</span>`, n, 'Pending'));
  for (const f of state.recoveryFailures.slice(0, 3)) rows.push(row('log-row failed', `<span class="status-icon">${iconHtml('AlertTriangle', 16)}</span>`, f.name || f.file_id, 'Failed', f.error));
  for (const r of state.recoveryLog.slice(0, 5)) rows.push(row('log-row', `<span class="ok-icon">${iconHtml('CircleCheck', 16)}</span>`, r.source_path, String(r.sha256 ?? '').slice(0, 16)));
  if (state.recoveryLog.length > 5) rows.push(row('log-row more', '<span></span>', 'Open the "Recovered Files" page to view more recovery records', String(state.recoveryLog.length)));
  byId('recovery-log').innerHTML = rows.join('');
}

export function filteredRecoveredFiles() {
  const q = state.query.trim().toLowerCase();
  return state.recoveryLog.filter((r) => (state.quality === 'All' || r.quality === state.quality)
    && (!q || [r.source_path, r.output_path, r.sha256].some((t) => String(t ?? '').toLowerCase().includes(q))));
}

function renderRecoveredFilesPage() {
  byId('results-head').innerHTML = '<tr><th>File Name</th><th>Original Path</th><th>Saved To</th><th>Size</th><th>Quality</th><th>SHA256</th></tr>';
  renderCategoryNav(false);
  byId('result-pager').classList.add('hidden');
  const list = filteredRecoveredFiles();
  byId('result-count').textContent = `${state.recoveryLog.length} recovered files`;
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
        + `<td><span class="pill ${qualityClass(r.quality)}">${escapeHtml(qualityLabel(r.quality))}</span></td>`
        + `<td><code title="${escapeHtml(r.sha256)}">${escapeHtml(String(r.sha256 ?? '').slice(0, 16))}</code></td></tr>`;
    }).join('');
  }
  updateControls();
}

// ---- details, preview, context menu ---------------------------------------------

function clearPreviewObjectUrl() {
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
  el.innerHTML = `<div class="detail-head"><strong>${escapeHtml(f.name)}</strong><span class="pill ${qualityClass(f.quality)}">${escapeHtml(fileQualityLabel(f))}</span></div>`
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

function toggleDetailsPane() {
  state.detailsCollapsed = !state.detailsCollapsed;
  renderDetailsShellState();
}

function expandDetailsPane() {
  if (state.activeFileId === null) return;
  state.detailsCollapsed = false;
  renderDetailsShellState();
}

function handleContextMenu(event) {
  event.preventDefault();
  const row = event.target.closest?.('tr[data-file-id]');
  if (row && state.activePage === 'results') {
    const f = state.results.find((r) => r.id === row.dataset.fileId);
    if (!f) {
      hideContextMenu();
      return;
    }
    state.activeFileId = f.id;
    state.detailsCollapsed = false;
    if (f.quality === 'Unsupported' || isDirectoryCandidate(f)) {
      state.selectedFileIds = new Set();
      state.selectedFileNames = new Map();
    } else if (!state.selectedFileIds.has(f.id)) {
      state.selectedFileIds = new Set([f.id]);
      state.selectedFileNames = new Map([[f.id, f.name]]);
    }
    renderResults();
    renderDetails();
    loadPreview(f);
    showContextMenu({ kind: 'file', fileId: f.id, x: event.clientX, y: event.clientY });
    return;
  }
  const vol = event.target.closest?.('.volume-item[data-volume-id]');
  if (vol) {
    const v = state.volumes.find((x) => volumeKey(x) === vol.dataset.volumeId);
    if (!v) {
      hideContextMenu();
      return;
    }
    state.selectedVolumeId = volumeKey(v);
    renderVolumes();
    showContextMenu({ kind: 'volume', volumeId: volumeKey(v), x: event.clientX, y: event.clientY });
    return;
  }
  hideContextMenu();
}

function showContextMenu(menu) {
  state.contextMenu = menu;
  renderContextMenu();
}

export function hideContextMenu() {
  if (!state.contextMenu) return;
  state.contextMenu = null;
  renderContextMenu();
}

function renderContextMenu() {
  const el = byId('context-menu');
  el.innerHTML = '';
  el.classList.remove('visible');
  const menu = state.contextMenu;
  if (!menu) return;
  const button = document.createElement('button');
  button.type = 'button';
  button.setAttribute('role', 'menuitem');
  if (menu.kind === 'file') {
    const n = state.selectedFileIds.size;
    button.innerHTML = `${iconHtml('FolderOutput', 16)}<span>${escapeHtml(`Recover Selected Files${n > 0 ? ` (${n})` : ''}`)}</span>`;
    button.disabled = state.busy || state.scanId === null || n === 0;
    button.addEventListener('click', () => {
      hideContextMenu();
      recoverSelected();
    });
  } else {
    const v = state.volumes.find((x) => volumeKey(x) === menu.volumeId);
    button.innerHTML = `${iconHtml('Search', 16)}<span>Scan this volume</span>`;
    button.disabled = state.busy || state.scanning || !v || !v.is_read_only_scan_supported;
    button.addEventListener('click', () => {
      if (v) {
        state.selectedVolumeId = volumeKey(v);
        renderVolumes();
      }
      hideContextMenu();
      startScan();
    });
  }
  el.appendChild(button);
  const w = window.innerWidth;
  const h = window.innerHeight;
  el.style.left = `${clamp(menu.x, 8, Math.max(8, w - 200))}px`;
  el.style.top = `${clamp(menu.y, 8, Math.max(8, h - 52))}px`;
  el.classList.add('visible');
  const box = el.getBoundingClientRect();
  el.style.left = `${clamp(menu.x, 8, Math.max(8, w - box.width - 8))}px`;
  el.style.top = `${clamp(menu.y, 8, Math.max(8, h - box.height - 8))}px`;
}

// ---- help and About ----------------------------------------------------------------

function toggleHelpMenu(event) {
  event.stopPropagation();
  setHelpMenuOpen(!document.body.classList.contains('help-menu-open'));
}

function setHelpMenuOpen(open) {
  document.body.classList.toggle('help-menu-open', open);
  byId('help-button').setAttribute('aria-expanded', open ? 'true' : 'false');
  byId('help-menu').setAttribute('aria-hidden', open ? 'false' : 'true');
}

function closeHelpMenu() {
  if (document.body.classList.contains('help-menu-open')) setHelpMenuOpen(false);
}

function renderAppConfigUi() {
  const s = state.appConfig.support;
  byId('about-support').innerHTML = `<div class="about-support-title">${iconHtml('QrCode', 16)}<span>WeCom Customer Support</span></div>`
    + (s.wecomQrUrl ? `<img class="about-support-qr" src="${escapeHtml(s.wecomQrUrl)}" alt="WeCom customer support QR code">`
      : '<div class="about-support-empty">WeCom QR code has not been configured yet</div>')
    + `<div class="about-support-email">${escapeHtml(s.email)}</div>`;
}

function openExternalUrl(url) {
  if (inShell) return invokeCommand('open_external_url', { url });
  openInNewWindow(url);
  return Promise.resolve();
}

async function openHelpPage() {
  closeHelpMenu();
  trackEvent('help.opened', { url: PAGE_ADDRESSES.guide });
  try {
    await openExternalUrl(PAGE_ADDRESSES.guide);
  } catch (error) {
    setStatus(`Failed to open user guide: ${errorText(error)}`, true);
  }
}

async function openLegalPage(kind) {
  closeHelpMenu();
  const url = kind === 'terms' ? state.appConfig.legal.termsUrl : state.appConfig.legal.privacyUrl;
  trackEvent(`legal.${kind}.opened`, { url });
  try {
    await openExternalUrl(url);
  } catch (error) {
    setStatus(`Failed to open the ${kind === 'terms' ? 'Terms of Service' : 'Privacy Policy'}: ${errorText(error)}`, true);
  }
}

function openAboutModal() {
  closeHelpMenu();
  renderAppConfigUi();
  document.body.classList.add('about-modal-open');
  byId('about-modal').setAttribute('aria-hidden', 'false');
  trackEvent('about.opened', { website: PAGE_ADDRESSES.website });
}

function closeAboutModal() {
  if (!document.body.classList.contains('about-modal-open')) return;
  document.body.classList.remove('about-modal-open');
  byId('about-modal').setAttribute('aria-hidden', 'true');
}

// ---- start-up --------------------------------------------------------------------

function on(id, event, handler) {
  byId(id).addEventListener(event, handler);
}

function volumeClick(event) {
  const b = event.target.closest('[data-volume-id]');
  if (b && !b.disabled) chooseVolume(b.dataset.volumeId);
}

function bindEvents() {
  on('help-button', 'click', toggleHelpMenu);
  on('help-menu', 'click', (e) => e.stopPropagation());
  on('help-guide', 'click', openHelpPage);
  on('help-terms', 'click', () => openLegalPage('terms'));
  on('help-privacy', 'click', () => openLegalPage('privacy'));
  on('help-about', 'click', openAboutModal);
  on('about-close', 'click', closeAboutModal);
  on('about-modal', 'click', (e) => { if (e.target === e.currentTarget) closeAboutModal(); });
  on('about-website', 'click', () => { openExternalUrl(PAGE_ADDRESSES.website).catch(() => {}); });
  on('about-guide', 'click', openHelpPage);
  on('about-terms', 'click', () => openLegalPage('terms'));
  on('about-privacy', 'click', () => openLegalPage('privacy'));
  on('refresh-volumes', 'click', loadVolumes);
  on('drive-home-refresh', 'click', loadVolumes);
  on('back-to-home', 'click', showHomeView);
  on('start-scan', 'click', () => startScan(quickScanOptions(), 'quick'));
  on('stop-scan', 'click', stopScan);
  on('deep-scan', 'click', startDeepScan);
  on('results-tab', 'click', () => switchResultPage('results'));
  on('recovered-tab', 'click', () => switchResultPage('recovered'));
  on('group-by-type', 'click', () => switchResultViewMode('type'));
  on('group-by-directory', 'click', () => switchResultViewMode('directory'));
  on('result-prev-page', 'click', () => pageResults(-1));
  on('result-next-page', 'click', () => pageResults(1));
  on('results-body', 'click', handleResultsBodyClick);
  on('results-body', 'change', handleResultsBodyChange);
  on('category-nav', 'click', handleCategoryNavClick);
  on('toggle-details', 'click', toggleDetailsPane);
  on('details-rail', 'click', expandDetailsPane);
  on('result-splitter', 'pointerdown', startResultSplitterDrag);
  on('context-menu', 'click', (e) => e.stopPropagation());
  on('context-menu', 'contextmenu', (e) => { e.preventDefault(); e.stopPropagation(); });
  on('volume-list', 'click', volumeClick);
  on('drive-grid', 'click', volumeClick);
  document.addEventListener('contextmenu', handleContextMenu);
  document.addEventListener('click', () => { hideContextMenu(); closeHelpMenu(); });
  document.addEventListener('keydown', (e) => {
    if (e.key !== 'Escape') return;
    hideContextMenu();
    closeHelpMenu();
    closeAboutModal();
  });
  window.addEventListener('resize', hideContextMenu);
  window.addEventListener('pointermove', dragResultSplitter);
  window.addEventListener('pointerup', stopResultSplitterDrag);
  document.addEventListener('scroll', hideContextMenu, true);
  const refreshAfter = (change) => (e) => {
    change(e.target.value);
    state.resultOffset = 0;
    refreshFromControl();
  };
  on('query', 'input', refreshAfter((v) => { state.query = v; }));
  on('quality-filter', 'change', refreshAfter((v) => { state.quality = v; }));
  on('source-filter', 'change', refreshAfter((v) => { state.source = v; }));
  on('sort-by', 'change', refreshAfter((v) => { state.sortBy = v; }));
  on('sort-dir', 'click', () => {
    state.sortDir = state.sortDir === 'asc' ? 'desc' : 'asc';
    state.resultOffset = 0;
    updateSortDirControl();
    refreshFromControl();
  });
  on('export-report', 'click', exportReport);
  on('open-image', 'click', openDiskImage);
  on('open-physical-disk', 'click', openDiskModal);
  on('open-sessions', 'click', openSessionModal);
  on('disk-close', 'click', () => closeSimpleModal('disk-modal'));
  on('session-close', 'click', () => closeSimpleModal('session-modal'));
  on('disk-modal', 'click', (e) => { if (e.target === e.currentTarget) closeSimpleModal('disk-modal'); });
  on('session-modal', 'click', (e) => { if (e.target === e.currentTarget) closeSimpleModal('session-modal'); });
  on('recover', 'click', recoverSelected);
  populateSourceFilter();
  updateSortDirControl();
  updateControls();
  renderResultTabs();
  renderDetailsShellState();
  applyResultNavWidth();
  updateViewMode();
}

export function startPage() {
  const app = document.getElementById('app');
  if (!app) throw new Error('missing #app');
  inShell = !!shellBridge();
  if (inShell) setServiceBase(String(shellBridge().serviceBase ?? ''));
  else demo = createMock();
  app.innerHTML = frameMarkup();
  fillIcons(app.ownerDocument);
  setTimeout(() => {
    bindEvents();
    renderVolumes();
    renderResults();
    renderAppConfigUi();
    trackEvent('app.start', { inShell });
    loadAppConfig(() => state.appConfig, (config) => {
      state.appConfig = config;
      renderAppConfigUi();
    });
    loadVolumes();
  }, 0);
}
