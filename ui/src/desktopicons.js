// File-type icons from the desktop: asked for once per extension, one request at a
// time, kept for the page's lifetime; the table is redrawn when some arrive.
import { escapeHtml } from './format.js';
import { state } from './state.js';
import { fileKindClass, fileKindIcon, normalizedIconExtension } from './filekinds.js';
import { glyphHtml } from './markup.js';
import { invokeCommand } from './bridge.js';
import { views } from './views.js';

const defaultFileIconCache = new Map();
const defaultFileIconQueue = [];
const queuedDefaultFileIcons = new Set();
let defaultFileIconQueueActive = false;
let defaultFileIconRenderTimer = null;

function defaultFileIconForFile(f) {
  if (fileKindClass(f) === 'directory') return null;
  const k = normalizedIconExtension(f);
  if (!k) return null;
  if (defaultFileIconCache.has(k)) return defaultFileIconCache.get(k);
  queueDefaultFileIcon(k);
  return null;
}

export function fileIconHtml(f) {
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
    if (state.activePage === 'results') views.renderResults();
  }, 80);
}
