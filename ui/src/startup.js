// Start-up: the page's markup, its event bindings and the first loads.
import { state } from './state.js';
import { frameMarkup } from './markup.js';
import { loadAppConfig, trackEvent } from './service.js';
import { byId, connectBridge, fillIcons, inShell, pageRestart } from './bridge.js';
import { populateSourceFilter, updateControls, updateSortDirControl } from './status.js';
import {
  closeSimpleModal, loadVolumes, openDiskImage, openDiskModal, renderVolumes, showHomeView, updateViewMode,
} from './sources.js';
import { exportReport, openSessionModal } from './sessions.js';
import { chooseVolume, rescanCurrentVolume, startDeepScan, stopScan, takeUpScan } from './scans.js';
import { showPageNotice } from './notice.js';
import {
  applyResultNavWidth, dragResultSplitter, handleCategoryNavClick, handleResultsBodyChange, handleResultsBodyClick,
  pageResults, refreshFromControl, renderResults, renderResultTabs, startResultSplitterDrag, stopResultSplitterDrag,
  switchResultPage, switchResultViewMode,
} from './results.js';
import { recoverSelected } from './recovery.js';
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

// The volume list, and, on a page loaded anew because the last one's process ended,
// the notice saying so and the scan that still runs, once the list is in.
async function loadBackEndState() {
  const volumes = loadVolumes();
  const restart = await pageRestart();
  if (!restart) return;
  showPageNotice(restart.notice);
  await volumes;
  if (restart.scan) takeUpScan(restart.scan);
}

export function startPage() {
  const app = document.getElementById('app');
  if (!app) throw new Error('missing #app');
  connectBridge();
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
    loadBackEndState();
  }, 0);
}
