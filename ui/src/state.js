// The one page state record, created when the script starts and never persisted:
// inside the window, what a reload must bring back is held by the window (heldPageState).
import { FILE_CATEGORIES, DEFAULT_APP_CONFIG, ROOT_DIRECTORY_PATH } from './constants.js';

export function emptyCategoryCounts() {
  const counts = {};
  for (const c of FILE_CATEGORIES) counts[c.id] = 0;
  return counts;
}

export function createInitialState() {
  return {
    volumes: [],
    selectedVolumeId: null,
    scanVolumeId: null,
    scanId: null,
    homeView: true,
    results: [],
    resultTotal: 0,
    resultOffset: 0,
    categoryCounts: emptyCategoryCounts(),
    directoryCounts: [],
    directoryTreeCacheKey: '',
    directoryTreeCache: [],
    directoryPageLoading: false,
    keepPreviousResultsUntilNewScanResults: false,
    resultNavWidth: 210,
    expandedDirectories: new Set(),
    selectedFileIds: new Set(),
    selectedFileNames: new Map(),
    activeFileId: null,
    activePage: 'results',
    resultViewMode: 'directory',
    category: 'All',
    directoryPath: ROOT_DIRECTORY_PATH,
    query: '',
    quality: 'All',
    source: 'All',
    sortBy: 'name',
    sortDir: 'asc',
    options: {
      metadata_scan: true, raw_mft_scan: false, signature_scan: false,
      max_mft_records: null, max_raw_mft_bytes: null, max_signature_bytes: null, full_usn_scan: true,
    },
    status: 'Ready',
    busy: false,
    scanning: false,
    stopping: false,
    currentScanOptions: null,
    scanPollId: null,
    scanPollInFlight: false,
    scanProgress: null,
    lastResultsRefreshMs: 0,
    lastResultsProgressCount: null,
    lastResultsRenderSignature: '',
    recoveryLog: [],
    recoveryFailures: [],
    pendingRecoveryNames: [],
    previewRequestId: 0,
    previewObjectUrl: null,
    contextMenu: null,
    detailsCollapsed: false,
    appConfig: DEFAULT_APP_CONFIG,
    // A loaded saved session whose source is not in the volume list: its label and
    // the volume selected when it was loaded, which is not its source.
    missingSessionSource: null,
    // The end-of-scan status while it counts what the filters hide: { scanId, found
    // (the scan's count whatever the filters hide), extra (the back end's warnings),
    // text (as drawn) }; null when the last scan's end said something else.
    scanCompleteStatus: null,
    // Number of the newest result refresh; a reply is applied only when it is the
    // newest and still belongs to the shown scan.
    resultRequestSeq: 0,
    // Recoveries whose answer this page (or the page it was loaded in place of) got;
    // the back end's later batches are told on a reload.
    recoveryBatchesSeen: 0,
    // The recovery between the tick and its answer: { scanId, fileIds (null when too
    // many to hold), names, running (its folder was chosen) }; null otherwise.
    pendingRecovery: null,
  };
}

// At most this many ids of the selection, or of a recovery waiting on its folder, are
// held for a page loaded anew; a larger selection comes back empty.
export const HELD_IDS_LIMIT = 5000;

// What the window holds for the page it loads should this page's process end: the
// sources brought in, the scan and the view shown, a recovery on its way. `status` is
// the status line as drawn ({ message, error, progress }). `light` leaves out the ids
// and names of the selection and of a waiting recovery, for a state too large to hold.
export function heldPageState(status, light = false) {
  const ids = light ? [] : [...state.selectedFileIds];
  const pending = state.pendingRecovery;
  return {
    volumes: state.volumes.filter((v) => v.origin),
    selectedVolumeId: state.selectedVolumeId,
    scanVolumeId: state.scanVolumeId,
    scanId: state.scanId,
    homeView: state.homeView,
    scanning: state.scanning,
    busy: state.busy,
    scanProgress: state.scanProgress,
    currentScanOptions: state.currentScanOptions,
    options: state.options,
    missingSessionSource: state.missingSessionSource,
    activePage: state.activePage,
    resultViewMode: state.resultViewMode,
    category: state.category,
    directoryPath: state.directoryPath,
    expandedDirectories: [...state.expandedDirectories],
    query: state.query,
    quality: state.quality,
    source: state.source,
    sortBy: state.sortBy,
    sortDir: state.sortDir,
    resultOffset: state.resultOffset,
    activeFileId: state.activeFileId,
    detailsCollapsed: state.detailsCollapsed,
    resultNavWidth: state.resultNavWidth,
    selection: ids.length <= HELD_IDS_LIMIT ? ids.map((id) => [id, state.selectedFileNames.get(id) ?? null]) : [],
    recoveryBatchesSeen: state.recoveryBatchesSeen,
    pendingRecovery: light && pending ? { ...pending, fileIds: null, names: pending.names.slice(0, 3) } : pending,
    status,
  };
}

export const state = createInitialState();

export function resetState(values = {}) {
  const fresh = createInitialState();
  for (const key of Object.keys(state)) delete state[key];
  Object.assign(state, fresh, values);
}

export function volumeKey(volume) {
  return volume.uid ? volume.uid : volume.id;
}

export function selectedVolume() {
  return state.volumes.find((v) => volumeKey(v) === state.selectedVolumeId) ?? null;
}
