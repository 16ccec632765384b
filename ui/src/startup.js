// Start-up: the page's markup, its event bindings and the first loads.
import { state } from './state.js';
import { errorText } from './format.js';
import { frameMarkup } from './markup.js';
import { loadAppConfig, trackEvent } from './service.js';
import {
  byId, connectBridge, fillIcons, inShell, pageRestart, schedulePageHold, startHoldingPageState,
} from './bridge.js';
import { populateSourceFilter, setStatus, updateControls, updateSortDirControl } from './status.js';
import {
  closeSimpleModal, loadVolumes, openDiskImage, openDiskModal, renderVolumes, restoreHeldVolumes, showHomeView,
  updateViewMode,
} from './sources.js';
import { exportReport, openSessionModal } from './sessions.js';
import {
  chooseVolume, rescanCurrentVolume, resumeShownScan, startDeepScan, stopScan, takeUpScan,
} from './scans.js';
import { showPageNotice } from './notice.js';
import {
  applyResultNavWidth, dragResultSplitter, handleCategoryNavClick, handleResultsBodyChange, handleResultsBodyClick,
  pageResults, refreshFromControl, renderResults, renderResultTabs, sizeDateColumns, startResultSplitterDrag,
  stopResultSplitterDrag, switchResultPage, switchResultViewMode,
} from './results.js';
import { recoverSelected, restoreRecoveries, showHeldRecovery, takeDialogAnswers } from './recovery.js';
import { expandDetailsPane, renderDetailsShellState, toggleDetailsPane } from './details.js';
import { handleContextMenu, hideContextMenu } from './contextmenu.js';
import {
  closeAboutModal, closeHelpMenu, openAboutModal, openHelpPage, openLegalPage, openWebsite, renderAppConfigUi,
  toggleHelpMenu,
} from './help.js';

function on(id, event, handler) {
  byId(id).addEventListener(event, handler);
}

// A narrow toolbar cuts a filter's chosen option short: its tooltip holds it whole.
function titleChosenOption(select) {
  select.title = select.selectedOptions[0]?.textContent ?? '';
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
  on('about-website', 'click', openWebsite);
  on('about-guide', 'click', openHelpPage);
  on('about-terms', 'click', () => openLegalPage('terms'));
  on('about-privacy', 'click', () => openLegalPage('privacy'));
  on('refresh-volumes', 'click', loadVolumes);
  on('drive-home-refresh', 'click', loadVolumes);
  on('back-to-home', 'click', showHomeView);
  on('start-scan', 'click', rescanCurrentVolume);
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
  // Whatever the user changed is held by the window once the handlers have run.
  for (const type of ['click', 'change', 'input', 'keyup', 'pointerup']) document.addEventListener(type, schedulePageHold);
  window.addEventListener('resize', hideContextMenu);
  window.addEventListener('pointermove', dragResultSplitter);
  window.addEventListener('pointerup', stopResultSplitterDrag);
  document.addEventListener('scroll', hideContextMenu, true);
  const refreshAfter = (change) => (e) => {
    if (e.target instanceof HTMLSelectElement) titleChosenOption(e.target);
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
  for (const select of document.querySelectorAll('.toolbar select')) titleChosenOption(select);
  updateSortDirControl();
  updateControls();
  renderResultTabs();
  renderDetailsShellState();
  applyResultNavWidth();
  updateViewMode();
}

// The view's fields and its controls as the last page held them.
function restoreView(held) {
  const text = (value, fallback) => (typeof value === 'string' ? value : fallback);
  state.activePage = held.activePage === 'recovered' ? 'recovered' : 'results';
  state.resultViewMode = held.resultViewMode === 'type' ? 'type' : 'directory';
  state.category = text(held.category, state.category);
  state.directoryPath = text(held.directoryPath, state.directoryPath);
  if (Array.isArray(held.expandedDirectories)) state.expandedDirectories = new Set(held.expandedDirectories.filter((p) => typeof p === 'string'));
  state.query = text(held.query, '');
  state.quality = text(held.quality, 'All');
  state.source = text(held.source, 'All');
  state.sortBy = text(held.sortBy, 'name');
  state.sortDir = held.sortDir === 'desc' ? 'desc' : 'asc';
  state.resultOffset = Number.isInteger(held.resultOffset) && held.resultOffset > 0 ? held.resultOffset : 0;
  state.activeFileId = text(held.activeFileId, null);
  if (held.detailsCollapsed === true) state.detailsCollapsed = true;
  if (Number.isFinite(held.resultNavWidth)) state.resultNavWidth = held.resultNavWidth;
  if (held.options && typeof held.options === 'object') state.options = { ...held.options };
  if (Array.isArray(held.selection)) {
    for (const [id, name] of held.selection) {
      if (typeof id !== 'string') continue;
      state.selectedFileIds.add(id);
      if (typeof name === 'string') state.selectedFileNames.set(id, name);
    }
  }
  byId('query').value = state.query;
  for (const [id, value] of [['quality-filter', state.quality], ['source-filter', state.source], ['sort-by', state.sortBy]]) {
    const select = byId(id);
    select.value = value;
    titleChosenOption(select);
  }
  updateSortDirControl();
  renderDetailsShellState();
  applyResultNavWidth();
}

// Brings back what the last page showed, as the window held it: its sources, its view
// and the scan it showed (followed again when it ran), and its status line.
async function restorePage(held, runningScan) {
  const heldScan = held && typeof held.scanId === 'string' ? held.scanId : null;
  if (held) {
    restoreHeldVolumes(held.volumes);
    if (typeof held.selectedVolumeId === 'string') state.selectedVolumeId = held.selectedVolumeId;
    restoreView(held);
    renderVolumes();
  }
  if (runningScan && runningScan.scanId !== heldScan) {
    takeUpScan(runningScan);
    return;
  }
  let followed = false;
  try {
    if (heldScan) followed = await resumeShownScan(held, runningScan?.scanId === heldScan);
    else if (held) {
      state.homeView = held.homeView !== false;
      updateViewMode();
      renderResults();
    }
  } catch (error) {
    setStatus(errorText(error), true);
    return;
  }
  // A status of an operation under way when the page died ("Exporting report") would
  // say it still runs: the list's count stays instead (a recovery's outcome is told
  // by restoreRecoveries).
  const status = held?.status;
  if (!followed && !held?.busy && status && typeof status.message === 'string') {
    setStatus(status.message, status.error === true, typeof status.progress === 'number' ? status.progress : null);
  }
}

// The volume list, and, on a page loaded anew because the last one's process ended,
// the notice saying so and, once the list is in, what the last page showed: the
// window held it. A dialog the last page left open is answered here.
async function loadBackEndState() {
  const volumes = loadVolumes();
  const restart = await pageRestart();
  if (!restart) {
    if (restart === null) startHoldingPageState();
    return;
  }
  showPageNotice(restart.notice);
  const held = restart.page && typeof restart.page === 'object' ? restart.page : null;
  if (held) {
    // Shown at once: the volume list may wait behind a recovery the last page started.
    restoreHeldVolumes(held.volumes);
    state.homeView = held.homeView !== false;
    updateViewMode();
  }
  showHeldRecovery(held);
  await volumes;
  await restorePage(held, restart.scan);
  await restoreRecoveries(restart.page);
  startHoldingPageState();
  if (restart.dialogs > 0) takeDialogAnswers(restart.page);
}

export function startPage() {
  const app = document.getElementById('app');
  if (!app) throw new Error('missing #app');
  connectBridge();
  app.innerHTML = frameMarkup();
  fillIcons(app.ownerDocument);
  sizeDateColumns();
  document.fonts?.ready.then(sizeDateColumns);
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
    loadBackEndState();
  }, 0);
}
