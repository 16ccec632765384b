// Sources: the volume list and drive grid, images, physical disks and their
// partitions, and the switch between the home view and the workspace.
import { errorText, escapeHtml, formatBytes, mediaKindLabel, volumeUsageHtml } from './format.js';
import { selectedVolume, state, volumeKey } from './state.js';
import { iconHtml } from './markup.js';
import { trackEvent } from './service.js';
import { byId, invokeCommand, openDialog } from './bridge.js';
import { setBusy, setStatus } from './status.js';
import { registerViews } from './views.js';

registerViews({ renderVolumes, updateViewMode });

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
      + `<span class="meta" title="${escapeHtml(meta)}">${escapeHtml(meta)}</span>${badge}${volumeUsageHtml(v)}`
      + `${v.reason ? `<span class="reason" title="${escapeHtml(v.reason)}">${escapeHtml(v.reason)}</span>` : ''}</button>`;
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

// The listed volume a saved session was made from: the one entry whose mount point
// (its id when it has none), label and file system are the session's. Null when no
// entry, or more than one, fits.
export function sessionSourceKey(summary) {
  const fits = state.volumes.filter((v) => (v.mount_point || v.id) === summary.label && v.fs_type === summary.fs_type
    && String(v.label ?? '') === String(summary.volume_label ?? ''));
  return fits.length === 1 ? volumeKey(fits[0]) : null;
}

export function updateViewMode() {
  document.body.classList.toggle('home-view', state.homeView);
  byId('back-to-home').disabled = state.scanning;
}

export function showHomeView() {
  if (state.scanning) {
    setStatus('A scan is in progress; cannot return to the disk list', true);
    return;
  }
  state.homeView = true;
  updateViewMode();
  // The status line stays in view on the home page: what it said of the results (a
  // recovery, a scan's end) belongs to the view just left; it reads as after the
  // volume list was loaded.
  setStatus(`Detected ${state.volumes.length} volumes`);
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

// A page loaded anew lists again the images and partitions the last page had brought
// in (the window held them), after the volumes just listed and in their old order;
// the selection is the held one, set by the caller.
export function restoreHeldVolumes(records) {
  for (const record of Array.isArray(records) ? records : []) {
    if (!record || typeof record !== 'object' || typeof record.uid !== 'string') continue;
    const at = state.volumes.findIndex((v) => v.uid === record.uid);
    if (at >= 0) state.volumes[at] = record;
    else state.volumes.push(record);
  }
  renderVolumes();
}

export async function openDiskImage() {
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

export function openSimpleModal(id, bodyClass) {
  document.body.classList.add(bodyClass);
  byId(id).setAttribute('aria-hidden', 'false');
}

export function closeSimpleModal(id) {
  document.body.classList.remove(id === 'disk-modal' ? 'disk-modal-open' : 'session-modal-open');
  byId(id).setAttribute('aria-hidden', 'true');
}

export function modalHint(text, error = false) {
  return `<p class="modal-hint${error ? ' error' : ''}">${escapeHtml(text)}</p>`;
}

export async function openDiskModal() {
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
