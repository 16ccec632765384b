// The page's own context menu on result rows and sidebar volumes.
import { clamp, escapeHtml } from './format.js';
import { state, volumeKey } from './state.js';
import { isDirectoryCandidate } from './filekinds.js';
import { iconHtml } from './markup.js';
import { byId } from './bridge.js';
import { renderVolumes } from './sources.js';
import { startScan } from './scans.js';
import { renderResults } from './results.js';
import { recoverSelected } from './recovery.js';
import { loadPreview, renderDetails } from './details.js';
import { registerViews } from './views.js';

registerViews({ hideContextMenu });

export function handleContextMenu(event) {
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
