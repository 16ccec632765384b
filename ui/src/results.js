// Result browsing: the result page and its refresh, tabs, groupings, pager, the
// category and directory navigation, the table rows, selection and the splitter.
import { FILE_CATEGORIES, RESULT_PAGE_SIZE } from './constants.js';
import {
  clamp, errorText, escapeHtml, fileQualityLabel, formatBytes, formatCompactDate, qualityPillHtml, sourceCanComeFrom,
  sourceLabel, widestCompactDate,
} from './format.js';
import { emptyCategoryCounts, state } from './state.js';
import {
  buildDirectoryTree, childDirectoriesForTree, directoryAncestors, directoryDisplayLabel, directoryFullDisplayPath,
  directoryTreeRootPath, flattenDirectoryTree, normalizeDirectoryPath, resultFullDisplayPath,
} from './paths.js';
import { categoryIcon, fileKindClass, fileKindLabel, groupResults } from './filekinds.js';
import { glyphHtml, iconHtml } from './markup.js';
import { rawDirectoryCountsSignature, resultSetSignature } from './signature.js';
import { scanCompleteText } from './texts.js';
import { createRowDrawer, FILE_ROW_HEIGHT, GROUP_ROW_HEIGHT, NOTICE_ROW_HEIGHT } from './rowdraw.js';
import { byId, invokeCommand } from './bridge.js';
import { setStatus, updateControls } from './status.js';
import { fileIconHtml } from './desktopicons.js';
import { clearPreviewObjectUrl, loadPreview, renderDetails, renderDetailsShellState } from './details.js';
import { registerViews, views } from './views.js';

registerViews({ renderResults });

let resultSplitterDragging = false;
// Long result pages go into the table over several frames (see rowdraw.js).
export const rowDrawer = createRowDrawer((callback) => requestAnimationFrame(callback), (handle) => cancelAnimationFrame(handle));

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

// Whether the search text or a filter leaves candidates out of the list.
export function resultFiltersActive() {
  return state.query.trim() !== '' || state.quality !== 'All' || state.source !== 'All';
}

// A source filter that the file system of the volume about to be shown cannot yield
// would hide every candidate of it: it goes back to all sources.
export function dropSourceFilterNotFrom(fsType) {
  if (sourceCanComeFrom(state.source, fsType)) return;
  state.source = 'All';
  const select = document.getElementById('source-filter');
  if (select) {
    select.value = 'All';
    select.title = select.selectedOptions[0]?.textContent ?? '';
  }
}

// The number of candidates a scan's listing holds whatever the search and filters
// leave out; null when it cannot be read.
export async function unfilteredResultCount(scanId) {
  const filter = {
    query: null, quality: null, source: null, category: null, directory: null, view_mode: 'type', sort_by: 'name', sort_dir: 'asc',
  };
  try {
    const reply = await invokeCommand('list_scan_results_page', { scanId, filter, offset: 0, limit: 1 });
    return typeof reply?.total === 'number' ? reply.total : null;
  } catch {
    return null;
  }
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
  followScanCompleteStatus();
  const active = files.find((f) => f.id === state.activeFileId);
  if (!reloadPreview && active && document.getElementById('preview-content')) {
    renderDetailsShellState(true);
  } else {
    renderDetails();
    if (active) loadPreview(active);
  }
}

// While the status line still shows the end of the shown scan, its count of what the
// search and filters hide follows them. With none in force, the count shown is the
// scan's whole count.
function followScanCompleteStatus() {
  const end = state.scanCompleteStatus;
  if (!end || end.scanId !== state.scanId || state.status !== end.text) return;
  if (!resultFiltersActive()) end.found = state.categoryCounts.All;
  const text = scanCompleteText(end.found, state.categoryCounts.All, end.extra);
  if (text === end.text) return;
  end.text = text;
  setStatus(text, false, 100);
}

// Refreshes started by a control: a failure is reported, the loading state ends,
// and nothing else changes.
export function refreshFromControl(options = {}) {
  return refreshResults(options).catch((error) => {
    setStatus(`Failed to load results: ${errorText(error)}`, true);
    if (state.directoryPageLoading) {
      state.directoryPageLoading = false;
      renderResults();
    }
  });
}

export function pageResults(direction) {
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

// The tab the table was last drawn for and where the scan results were scrolled to
// when they were left: the two tabs share one scrolling box, and where one tab was
// scrolled means nothing on the other. The recovered files open at their top, with
// the newest first; the scan results come back where they were left.
let drawnPage = null;
let resultsScroll = { left: 0, top: 0 };

export function renderResults() {
  renderResultTabs();
  const wrap = byId('results-body').closest('.table-wrap');
  let to = null;
  if (state.activePage !== drawnPage) {
    if (wrap && drawnPage === 'results') resultsScroll = { left: wrap.scrollLeft, top: wrap.scrollTop };
    to = state.activePage === 'results' ? resultsScroll : { left: 0, top: 0 };
    drawnPage = state.activePage;
  }
  if (state.activePage === 'recovered') views.renderRecoveredFilesPage();
  else renderScanResultsPage(to?.top);
  if (wrap && to) wrap.scrollTo(to.left, to.top);
}

export function switchResultPage(page) {
  if (state.activePage === page) return;
  views.hideContextMenu();
  state.activePage = page;
  renderResults();
  renderDetails();
  const active = state.results.find((f) => f.id === state.activeFileId);
  if (page === 'results' && active) loadPreview(active);
  updateControls();
}

export function switchResultViewMode(mode) {
  if (state.resultViewMode === mode) return;
  views.hideContextMenu();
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

export function emptyRow(text, span = 8) {
  return `<tr><td class="empty-row" colspan="${span}">${escapeHtml(text)}</td></tr>`;
}

// `scrollTop`: where the table is to be scrolled once drawn, when not where it is.
function renderScanResultsPage(scrollTop) {
  // Where the table is scrolled, read before anything here changes the layout.
  const wrap = byId('results-body').closest('.table-wrap');
  const view = { scrollTop: scrollTop ?? (wrap ? wrap.scrollTop : 0), height: wrap ? wrap.clientHeight : 0 };
  byId('results-head').innerHTML = '<tr><th class="check-col"><span class="visually-hidden">Select</span></th>'
    + ['Name', 'Path', 'Size', 'Created', 'Modified', 'Quality', 'Source'].map((t) => `<th title="${t}">${t}</th>`).join('') + '</tr>';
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
  byId('result-count').title = count;
  byId('selected-count').textContent = `${state.selectedFileIds.size} selected`;
  renderPager();
  const body = byId('results-body');
  const rows = [];
  const row = (html, height = FILE_ROW_HEIGHT) => rows.push({ html, height });
  if (state.directoryPageLoading) {
    for (const f of folders) row(renderDirectoryListRow(f));
    row(emptyRow('Loading directory...'), NOTICE_ROW_HEIGHT);
  } else if (!files.length && !folders.length && state.resultTotal === 0 && resultFiltersActive()) {
    row(emptyRow('No deleted candidates match the search and filters; clear them to show every candidate.'), NOTICE_ROW_HEIGHT);
  } else if (!files.length && !folders.length && state.resultTotal === 0) {
    row(emptyRow('No deleted candidates. Only deleted files are shown; existing files are hidden.'), NOTICE_ROW_HEIGHT);
  } else if (!files.length && !folders.length) {
    row(emptyRow('No matches on this page. Existing files are not shown in the deleted-file recovery list.'), NOTICE_ROW_HEIGHT);
  } else if (dirView) {
    for (const f of folders) row(() => renderDirectoryListRow(f));
    for (const f of files) row(() => renderFileResultRow(f));
  } else {
    for (const g of groupResults(files)) {
      const counted = groupCountText(g);
      row(`<tr class="group-row"><td colspan="8" title="${escapeHtml(`${g.label}: ${counted}`)}"><span class="group-title">${escapeHtml(g.label)}</span><span class="group-count">${counted}</span></td></tr>`, GROUP_ROW_HEIGHT);
      for (const f of g.items) row(() => renderFileResultRow(f));
    }
  }
  rowDrawer.draw(body, rows, view);
  updateControls();
}

// What a group row says of its count. The page holds one page of the list: when the
// list runs over several pages, a group's rows may be only some of its kind's, which
// the row says beside the kind's count in the whole list (where the kind is one of
// the back end's categories, whose counts come with every page).
function groupCountText(g) {
  const n = g.items.length;
  if (state.resultOffset === 0 && state.results.length >= state.resultTotal) return `${n} files`;
  const total = FILE_CATEGORIES.some((c) => c.id === g.label && c.id !== 'All') ? state.categoryCounts[g.label] : null;
  if (typeof total !== 'number' || total < n) return `${n} on this page`;
  return total > n ? `${n} of ${total} files` : `${n} files`;
}

function renderFileResultRow(f) {
  const label = fileKindLabel(f);
  const checked = state.selectedFileIds.has(f.id) ? ' checked' : '';
  const disabled = f.quality === 'Unsupported' ? ' disabled' : '';
  const path = resultFullDisplayPath(f.path);
  // A narrow table cuts its texts short: each shows in full as its cell's tooltip,
  // and the file kind as the icon's. The name's tooltip also holds the path, which a
  // narrow table does not show.
  const cell = (text) => `<td title="${escapeHtml(text)}">${escapeHtml(text)}</td>`;
  const dateCell = (text) => `<td class="date-cell" title="${escapeHtml(text)}">${escapeHtml(text)}</td>`;
  const nameTip = nameWithPath(f.name, path);
  return `<tr class="file-row${f.id === state.activeFileId ? ' active' : ''}" data-file-id="${escapeHtml(f.id)}">`
    + `<td class="check-col"><input type="checkbox" aria-label="Select ${escapeHtml(f.name)}"${checked}${disabled}></td>`
    + `<td><span class="file-cell"><span class="file-icon ${fileKindClass(f)}" title="${escapeHtml(label)}">${fileIconHtml(f)}</span><span class="file-name" title="${escapeHtml(nameTip)}">${escapeHtml(f.name)}</span></span></td>`
    + `<td class="path-cell" title="${escapeHtml(path)}">${escapeHtml(path)}</td>`
    + cell(formatBytes(f.size))
    + dateCell(formatCompactDate(f.created_ms))
    + dateCell(formatCompactDate(f.modified_ms))
    + `<td>${qualityPillHtml(f.quality, fileQualityLabel(f))}</td>`
    + `${cell(sourceLabel(f.source))}</tr>`;
}

// A row's name and full path as one tooltip: the path alone when it ends with the
// name, else the name over the path.
function nameWithPath(name, path) {
  if (!path) return name;
  const tail = path.slice(path.lastIndexOf('\\') + 1);
  return tail === name ? path : `${name}\n${path}`;
}

function renderDirectoryListRow(node) {
  const full = directoryFullDisplayPath(node.path);
  return `<tr class="directory-row" data-directory-path="${escapeHtml(node.path)}"><td class="check-col"></td>`
    + `<td><span class="file-cell"><span class="file-icon directory" title="Directory">${glyphHtml('Folder')}</span><span class="file-name" title="${escapeHtml(nameWithPath(node.label, full))}">${escapeHtml(node.label)}</span></span></td>`
    + `<td class="path-cell" title="${escapeHtml(full)}">${escapeHtml(full)}</td><td title="Directory">Directory</td><td></td><td></td><td></td>`
    + `<td title="${node.count} deleted candidates">${node.count} deleted candidates</td></tr>`;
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

export function handleCategoryNavClick(event) {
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

export function handleResultsBodyChange(event) {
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

export function handleResultsBodyClick(event) {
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
  views.hideContextMenu();
  state.activePage = 'results';
  state.activeFileId = f.id;
  state.detailsCollapsed = false;
  renderResults();
  renderDetails();
  loadPreview(f);
}

export function startResultSplitterDrag(event) {
  if (state.activePage !== 'results') return;
  resultSplitterDragging = true;
  try { byId('result-splitter').setPointerCapture(event.pointerId); } catch { /* pointer already gone */ }
  document.body.classList.add('resizing-results-nav');
  event.preventDefault();
}

export function dragResultSplitter(event) {
  if (!resultSplitterDragging) return;
  const pane = document.querySelector('.results-pane');
  if (!pane) return;
  const box = pane.getBoundingClientRect();
  const upper = Math.min(420, box.width * 0.45);
  state.resultNavWidth = Math.min(upper, Math.max(130, event.clientX - box.left));
  applyResultNavWidth();
}

export function stopResultSplitterDrag() {
  if (!resultSplitterDragging) return;
  resultSplitterDragging = false;
  document.body.classList.remove('resizing-results-nav');
}

export function applyResultNavWidth() {
  const pane = document.querySelector('.results-pane');
  if (pane) pane.style.setProperty('--result-nav-width', `${state.resultNavWidth}px`);
}

// The date columns are as wide as the widest date the format can give, whatever dates
// the rows hold: their cells draw every digit at one width where the font can, and
// the widest of them is measured, so a table scrolled to its end shows any date
// whole, not only those whose digits happen to be narrow. Measured in the table's
// own font, once at start and again when the page's fonts have loaded.
export function sizeDateColumns() {
  const table = byId('results-table');
  if (!table) return;
  const probe = document.createElement('span');
  probe.className = 'date-cell date-probe';
  probe.setAttribute('aria-hidden', 'true');
  const font = getComputedStyle(table);
  for (const p of ['fontFamily', 'fontSize', 'fontWeight', 'fontStyle', 'fontStretch']) probe.style[p] = font[p];
  table.parentElement.appendChild(probe);
  let widest = 0;
  for (const digit of '0123456789') {
    probe.textContent = widestCompactDate(digit);
    widest = Math.max(widest, probe.getBoundingClientRect().width);
  }
  probe.remove();
  if (widest > 0) table.style.setProperty('--date-text-width', `${Math.ceil(widest)}px`);
}
