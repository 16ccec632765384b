// The frame markup the script puts into #app at start-up, and the icon drawing.
import { ICON_SHAPES } from './icons.js';
import { APP_VERSION, MAKER_WEBSITE_URL } from './constants.js';
import { escapeHtml } from './format.js';

export function iconHtml(icon, size) {
  const shape = ICON_SHAPES[icon];
  if (!shape) return '';
  return `<svg xmlns="http://www.w3.org/2000/svg" width="${size}" height="${size}" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true" focusable="false">${shape}</svg>`;
}

// A glyph drawn by a class instead of inline SVG, for markup repeated per row: an
// 800-row page of inline SVG is thousands of elements to parse and lay out. The
// glyph's shape is a mask in a rule made once per icon; it is drawn in the text
// colour like the SVG form.
const glyphRules = new Set();
let glyphSheet = null;

export function glyphClassName(icon) {
  return `glyph-${icon.replace(/[^A-Za-z0-9-]/g, '')}`;
}

export function glyphMaskUrl(shape) {
  const svg = `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="black" stroke-width="2" stroke-linecap="round" stroke-linejoin="round">${shape}</svg>`;
  return `url("data:image/svg+xml,${encodeURIComponent(svg)}")`;
}

function addGlyphRule(icon) {
  if (glyphRules.has(icon) || typeof document === 'undefined') return;
  glyphRules.add(icon);
  if (!glyphSheet) {
    glyphSheet = new CSSStyleSheet();
    document.adoptedStyleSheets = [...document.adoptedStyleSheets, glyphSheet];
  }
  const mask = glyphMaskUrl(ICON_SHAPES[icon]);
  glyphSheet.insertRule(`.${glyphClassName(icon)} { -webkit-mask-image: ${mask}; mask-image: ${mask}; }`);
}

export function glyphHtml(icon) {
  if (!ICON_SHAPES[icon]) return '';
  addGlyphRule(icon);
  return `<span class="glyph ${glyphClassName(icon)}" aria-hidden="true"></span>`;
}

export function renderIcon(icon, size) {
  const holder = document.createElement('span');
  holder.innerHTML = iconHtml(icon, size);
  return holder.firstElementChild;
}

function dialogMarkup(id, titleId, title, subtitle, closeId, contentId) {
  return `<div id="${id}" class="about-modal" aria-hidden="true">
  <div class="about-dialog" role="dialog" aria-modal="true" aria-labelledby="${titleId}">
    <div class="about-dialog-head">
      <div><h2 id="${titleId}">${title}</h2><p>${subtitle}</p></div>
      <button id="${closeId}" class="icon-button" type="button" title="Close" aria-label="Close">\u00d7</button>
    </div>
    <div id="${contentId}" class="${contentId}"></div>
  </div>
</div>`;
}

export function frameMarkup() {
  return `<main class="shell">
  <header class="topbar">
    <div class="title-block"><h1>Vantrove</h1><p>Multi-file-system deleted file recovery</p></div>
    <div class="topbar-actions">
      <div class="help-wrap">
        <button id="help-button" class="help-button" type="button" aria-haspopup="menu" aria-expanded="false" aria-controls="help-menu"><span data-icon="CircleHelp"></span><span>Help</span><span class="help-chevron" data-icon="ChevronDown"></span></button>
        <div id="help-menu" class="help-menu" role="menu" aria-label="Help" aria-hidden="true">
          <button id="help-guide" type="button" role="menuitem"><span data-icon="BookOpen"></span><span>User Guide</span></button>
          <button id="help-terms" type="button" role="menuitem"><span data-icon="ScrollText"></span><span>Terms of Service</span></button>
          <button id="help-privacy" type="button" role="menuitem"><span data-icon="ShieldCheck"></span><span>Privacy Policy</span></button>
          <button id="help-about" type="button" role="menuitem"><span data-icon="Info"></span><span>About</span></button>
        </div>
      </div>
      <div class="safety"><span data-icon="ShieldCheck"></span><span>Read-only source scan</span></div>
    </div>
  </header>
  <div class="workspace">
    <aside class="sidebar">
      <div class="section-title"><span data-icon="HardDrive"></span><h2>Select Volume</h2><button id="refresh-volumes" class="icon-button" type="button" title="Refresh volumes" aria-label="Refresh volumes"><span data-icon="RefreshCcw"></span></button></div>
      <div id="volume-list" class="volume-list"></div>
      <div id="trim-warning" class="trim-warning" hidden><span data-icon="AlertTriangle"></span><span>TRIM is enabled on this SSD; deleted data has likely been zeroed, so the recovery success rate is low.</span></div>
      <p class="sidebar-hint">Click a volume to start a quick scan automatically (MFT metadata + USN journal). To open an image, a physical disk, or a saved session, see "This PC" on the right.</p>
    </aside>
    <section class="main-panel">
      <div id="drive-home" class="drive-home">
        <div class="drive-home-head"><span class="drive-home-icon" data-icon="HardDrive"></span><div><h2>This PC</h2><p>Select a volume or disk to scan; clicking starts a quick scan automatically</p></div><button id="drive-home-refresh" class="icon-button" type="button" title="Refresh volumes" aria-label="Refresh volumes"><span data-icon="RefreshCcw"></span></button></div>
        <h3 class="drive-group-title">Devices and drives</h3>
        <div id="drive-grid" class="drive-grid"></div>
        <div class="drive-home-actions">
          <button id="open-image" class="secondary" type="button"><span data-icon="HardDrive"></span><span>Open Disk Image\u2026</span></button>
          <button id="open-physical-disk" class="secondary" type="button"><span data-icon="HardDrive"></span><span>Scan Physical Disk / Lost Partitions</span></button>
          <button id="open-sessions" class="secondary" type="button"><span data-icon="BookOpen"></span><span>Scan History</span></button>
        </div>
      </div>
      <div class="toolbar">
        <label class="search-box"><span data-icon="Search"></span><input id="query" type="search" placeholder="Filter by name, path, or extension" aria-label="Filter by name, path, or extension"></label>
        <label class="select-box"><span data-icon="Filter"></span><select id="quality-filter" aria-label="Quality filter"><option value="All">All quality levels</option><option value="Excellent">Excellent</option><option value="Partial">Partial</option><option value="OverwrittenRisk">Overwrite risk</option><option value="Unsupported">Unsupported</option></select></label>
        <label class="select-box"><span data-icon="Filter"></span><select id="source-filter" aria-label="Source filter"><option value="All">All sources</option></select></label>
        <label class="select-box"><span data-icon="Filter"></span><select id="sort-by" aria-label="Sort by"><option value="name">By name</option><option value="size">By size</option><option value="modified">By modified time</option><option value="quality">By quality</option></select></label>
        <button id="sort-dir" class="icon-button" type="button" title="Toggle ascending/descending" aria-label="Toggle sort direction"></button>
        <button id="export-report" class="secondary" type="button" title="Export scan report"><span data-icon="FolderOutput"></span><span>Export Report</span></button>
      </div>
      <div class="actions">
        <button id="back-to-home" class="secondary" type="button"><span data-icon="ChevronLeft"></span><span>Back to Disk List</span></button>
        <button id="start-scan" class="primary" type="button"><span class="scan-button-icon" data-icon="Search"></span><span class="scan-button-label" data-wider-label="Rescan Current Volume">Rescan Current Volume</span></button>
        <button id="deep-scan" class="deep" type="button" hidden><span data-icon="FileSearch"></span><span>Full Scan (more thorough, slower)</span></button>
        <button id="recover" class="primary" type="button"><span data-icon="FolderOutput"></span><span>Recover Selected Files</span></button>
        <button id="stop-scan" class="danger" type="button" disabled><span data-icon="Square"></span><span>Stop Scan</span></button>
      </div>
      <div class="activity">
        <div class="progress-column">
          <div id="status" class="status">Ready</div>
          <div id="scan-steps" class="scan-steps"></div>
        </div>
        <div id="recovery-log" class="recovery-log"></div>
      </div>
      <div class="result-layout">
        <section class="results-pane">
          <div class="result-summary">
            <div class="summary-left">
              <div class="page-tabs" role="tablist" aria-label="Result views">
                <button id="results-tab" class="active" type="button" role="tab" aria-selected="true">Scan Results</button>
                <button id="recovered-tab" type="button" role="tab" aria-selected="false">Recovered Files</button>
              </div>
              <div class="view-tabs" role="group" aria-label="Result grouping">
                <button id="group-by-type" type="button">By Type</button>
                <button id="group-by-directory" class="active" type="button">By Directory</button>
              </div>
            </div>
            <div class="result-counts">
              <span id="result-count">0 deleted candidates</span>
              <span id="selected-count">0 selected</span>
              <nav id="result-pager" class="result-pager hidden" aria-label="Result pagination">
                <button id="result-prev-page" type="button" title="Previous page" aria-label="Previous page"><span data-icon="ChevronLeft"></span></button>
                <span id="result-page-range">0-0</span>
                <button id="result-next-page" type="button" title="Next page" aria-label="Next page"><span data-icon="ChevronRight"></span></button>
              </nav>
            </div>
          </div>
          <nav id="category-nav" class="category-nav" aria-label="File categories"></nav>
          <div id="result-splitter" class="result-splitter" role="separator" aria-orientation="vertical" aria-label="Resize directory pane"></div>
          <div class="table-wrap" tabindex="0" role="region" aria-label="Results">
            <table id="results-table" class="results-table scan-table">
              <thead id="results-head"><tr><th class="check-col"><span class="visually-hidden">Select</span></th><th>Name</th><th>Path</th><th>Size</th><th>Created</th><th>Modified</th><th>Quality</th><th>Source</th></tr></thead>
              <tbody id="results-body"></tbody>
            </table>
          </div>
        </section>
        <aside class="details-pane">
          <div class="details-header"><span data-icon="FileSearch"></span><h2>File Details and Preview</h2><button id="toggle-details" class="icon-button" type="button" title="Collapse file details and preview" aria-label="Collapse file details and preview"><span id="details-toggle-icon"></span></button></div>
          <button id="details-rail" class="details-rail" type="button" title="Expand preview" aria-label="Expand preview"><span data-icon="FileSearch"></span><span>Preview</span></button>
          <div id="details" class="details-empty">Select a result</div>
        </aside>
      </div>
    </section>
  </div>
</main>
<div id="context-menu" class="context-menu" role="menu" aria-label="Context menu"></div>
<div id="about-modal" class="about-modal" aria-hidden="true">
  <div class="about-dialog" role="dialog" aria-modal="true" aria-labelledby="about-title">
    <div class="about-dialog-head">
      <div><h2 id="about-title">About Vantrove</h2><p>Multi-file-system deleted file recovery tool</p></div>
      <button id="about-close" class="icon-button" type="button" title="Close" aria-label="Close">\u00d7</button>
    </div>
    <div class="about-body">
      <div class="about-logo" aria-hidden="true">V</div>
      <div class="about-main">
        <div class="about-product">Vantrove</div>
        <div>Version ${APP_VERSION}</div>
        <div>Orlenby Technology</div>
        <div class="about-links">
          <button id="about-website" class="secondary" type="button"><span data-icon="ExternalLink"></span><span>Website: ${escapeHtml(MAKER_WEBSITE_URL)}</span></button>
          <button id="about-guide" class="secondary" type="button"><span data-icon="BookOpen"></span><span>Open User Guide</span></button>
        </div>
        <div id="about-support" class="about-support"></div>
        <div class="about-legal">
          <button id="about-terms" class="secondary" type="button"><span data-icon="ScrollText"></span><span>Terms of Service</span></button>
          <button id="about-privacy" class="secondary" type="button"><span data-icon="ShieldCheck"></span><span>Privacy Policy</span></button>
        </div>
      </div>
    </div>
  </div>
</div>
${dialogMarkup('disk-modal', 'disk-title', 'Scan Physical Disk / Lost Partitions', 'Select a physical disk to list its partitions, including unmounted lost partitions.', 'disk-close', 'disk-content')}
${dialogMarkup('session-modal', 'session-title', 'Scan History', 'Completed scans are saved automatically; you can reload them to browse or delete them.', 'session-close', 'session-content')}`;
}
