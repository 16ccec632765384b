// Demonstration mode: outside the Vantrove window the page answers every command
// itself from sample records of the back end's own shapes, simulates a short scan and
// uses fixed dialog answers. It exists for working on the page without a back end;
// inside the window it is never reached.
import { RESULT_PAGE_SIZE, ROOT_DIRECTORY_PATH } from './constants.js';
import { categoryForFile, kindOfExtension } from './filekinds.js';
import { normalizeDirectoryPath, parentDirectory } from './paths.js';

export const MOCK_DELAY_MS = 250;
export const MOCK_IMAGE_PATH = 'E:\\images\\demo.img';
export const MOCK_RECOVERY_FOLDER = 'E:\\Recovered';
export const MOCK_REPORT_PATH = 'E:\\Recovered\\report.json';

const DAY_MS = 24 * 60 * 60 * 1000;
const MOCK_SHA256 = '9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08';
const DIRECTORY_ID = /^(fat-dir-|exfat-dir-|ext-dir-)/;

// ---- sample records ------------------------------------------------------------

// One candidate from the few facts that differ between the samples.
export function mockFile(id, name, path, size, quality, source, contentKind = null, now = Date.now()) {
  const directory = DIRECTORY_ID.test(id);
  const dot = name.lastIndexOf('.');
  const extension = directory ? null : (dot >= 0 ? name.slice(dot + 1) : name);
  const kind = contentKind ?? (extension === null ? null : kindOfExtension(extension.toLowerCase()));
  const dash = id.indexOf('-');
  const signature = source === 'Signature';
  return {
    id,
    name,
    path,
    extension,
    content_kind: kind,
    size,
    state: 'Deleted',
    quality,
    source,
    record_number: source === 'Mft' && dash >= 0 ? Number(id.slice(dash + 1)) : null,
    parent_record: 5,
    created_ms: now - 12 * DAY_MS,
    modified_ms: now - 3 * DAY_MS,
    accessed_ms: now - DAY_MS,
    data_runs: [{ vcn: 0, lcn: 2000, clusters: 12, byte_offset: 8192000, byte_len: size }],
    resident_data: null,
    raw_offset: signature ? 22020096 : null,
    raw_length: signature ? size : null,
    compression_unit: null,
    notes: quality === 'OverwrittenRisk' ? ['Some clusters may have been reused'] : [],
  };
}

export function mockFiles(now = Date.now()) {
  const f = (id, name, path, size, quality, source, kind = null) => mockFile(id, name, path, size, quality, source, kind, now);
  return [
    f('mft-1042', 'Quarterly report.docx', '\\Users\\demo\\Documents\\Quarterly report.docx', 482133, 'Excellent', 'Mft'),
    f('mft-1043', 'Budget 2026.xlsx', '\\Users\\demo\\Documents\\Budget 2026.xlsx', 91422, 'Excellent', 'Mft'),
    f('mft-2210', 'Holiday.png', '\\Users\\demo\\Pictures\\Holiday.png', 2315520, 'Partial', 'Mft'),
    f('mft-3301', 'Backup.zip', '\\Users\\demo\\Downloads\\Backup.zip', 10485760, 'OverwrittenRisk', 'Mft'),
    f('mft-4120', 'main.rs', '\\Projects\\demo\\src\\main.rs', 2840, 'Partial', 'Mft'),
    f('recycle-7', 'Old notes.txt', 'C:\\$Recycle.Bin\\S-1-5-21\\$RAB12CD.txt', 1536, 'Excellent', 'RecycleBin'),
    f('sig-0', 'carved_00000001.jpg', '\\carved\\carved_00000001.jpg', 734003, 'Partial', 'Signature'),
    f('mft-5005', 'Makefile', '\\Projects\\demo\\Makefile', 812, 'Excellent', 'Mft', 'Code'),
    f('exfat-91', 'Track 01.mp3', '\\Music\\Track 01.mp3', 5242880, 'Excellent', 'ExFatDirectory'),
    f('exfat-dir-92', 'Old photos', '\\Old photos', 0, 'Unsupported', 'ExFatDirectory'),
  ];
}

function volume(fields) {
  return {
    id: '', label: null, mount_point: '', fs_type: 'NTFS', total_bytes: null, available_bytes: null,
    media_kind: 'Unknown', is_system: false, is_read_only_scan_supported: true, reason: null, read_offset: 0,
    trim_enabled: null, ...fields,
  };
}

export function mockVolumes() {
  return [
    volume({
      id: '\\\\.\\C:', label: 'System', mount_point: 'C:\\', total_bytes: 511101108224, available_bytes: 182536110080,
      media_kind: 'Ssd', is_system: true, reason: 'NTFS volume; scanned read-only', trim_enabled: true,
    }),
    volume({
      id: '\\\\.\\D:', label: 'Data', mount_point: 'D:\\', total_bytes: 2000396742656, available_bytes: 1288490188800,
      media_kind: 'Hdd', reason: 'NTFS volume; scanned read-only', trim_enabled: false,
    }),
    volume({
      id: '\\\\.\\E:', label: 'USB', mount_point: 'E:\\', fs_type: 'exFAT', total_bytes: 63999836160,
      available_bytes: 41875931136,
      reason: 'Supports quick deleted-directory-entry scanning; use signature scan for fragmented files',
    }),
  ];
}

function lastPathComponent(path) {
  const parts = String(path).split(/[\\/]/).filter((p) => p !== '');
  return parts.length ? parts[parts.length - 1] : String(path);
}

export function mockDisks() {
  return [
    { id: '\\\\.\\PhysicalDrive0', index: 0, size_bytes: 512000000000, media_kind: 'Ssd' },
    { id: '\\\\.\\PhysicalDrive1', index: 1, size_bytes: 2000000000000, media_kind: 'Hdd' },
  ];
}

export function mockPartitions(diskId = '\\\\.\\PhysicalDrive0') {
  const disk = lastPathComponent(diskId);
  const lost = (fsType, offset, totalBytes) => volume({
    id: diskId, label: 'Lost/unmounted partition', mount_point: `${disk} @ 0x${offset.toString(16)}`, fs_type: fsType,
    total_bytes: totalBytes, media_kind: 'Hdd',
    reason: 'Discovered from the partition table/boot sector scan; scanned read-only at the partition offset',
    read_offset: offset,
  });
  return [lost('NTFS', 1048576, 481035288576), lost('exFAT', 481036337152, 30963662848)];
}

export function mockImageVolumes(path) {
  return [volume({
    id: path, mount_point: `${lastPathComponent(path)} @ 0x0`, total_bytes: 8000000000,
    reason: 'The image file as a whole was recognized as an NTFS file system; scanned read-only',
  })];
}

export function mockSessions(now = Date.now()) {
  return [
    { id: 'mock-session-1', label: 'C:\\', volume_label: 'System', fs_type: 'NTFS', completed_ms: now - DAY_MS, result_count: 128 },
    { id: 'mock-session-2', label: 'E:\\', volume_label: 'USB', fs_type: 'exFAT', completed_ms: now - 3 * DAY_MS, result_count: 42 },
  ];
}

// ---- scan simulation -------------------------------------------------------------

const STEPS = [
  ['VolumeInfo', 'Reading volume information'],
  ['Metadata', 'Scanning metadata'],
  ['ResidualMft', 'Scanning residual MFT'],
  ['Signature', 'Scanning file signatures'],
];

// The four steps with `active` in `status` at `scanned` of `total`.
export function mockSteps(active, status, scanned, total) {
  const at = STEPS.findIndex(([key]) => key === active);
  return STEPS.map(([key, label], i) => {
    const before = i < at;
    const current = i === at;
    return {
      key,
      label,
      status: before ? 'Completed' : current ? status : 'Pending',
      scanned: before ? total : current ? scanned : 0,
      total,
      discovered_files: i <= at ? 2 * scanned : 0,
      message: current ? label : null,
    };
  });
}

// The progress record of poll number `polls` (counted from 1 after a start).
export function mockProgress(polls, stopped) {
  const record = (stage, scanned, total, found, message, steps) => ({
    scan_id: 'mock-scan', stage, scanned_records: scanned, total_records: total, discovered_files: found, message, steps,
  });
  if (stopped) return record('Cancelled', polls, 4, 2, 'Scan stopped', mockSteps('ResidualMft', 'Cancelled', 2, 4));
  if (polls <= 1) return record('ReadingMft', 1, 3, 2, 'Scanning metadata', mockSteps('Metadata', 'Running', 1, 3));
  if (polls === 2) return record('ParsingRecords', 2, 3, 4, 'Parsing deleted entries', mockSteps('ResidualMft', 'Running', 2, 3));
  return record('Completed', 3, 3, 8, 'Scan complete', mockSteps('Signature', 'Completed', 3, 3));
}

// ---- result page -------------------------------------------------------------------

export function mockResultPage(files, args = {}) {
  const offset = Number.isFinite(args.offset) ? args.offset : 0;
  const limit = Number.isFinite(args.limit) ? args.limit : RESULT_PAGE_SIZE;
  const filter = args.filter ?? {};
  const query = String(filter.query ?? '').trim().toLowerCase();
  const kept = files.filter((f) => (!filter.quality || f.quality === filter.quality)
    && (!filter.source || f.source === filter.source)
    && (!query || [f.name, f.path, f.extension ?? '', f.content_kind ?? ''].join('\n').toLowerCase().includes(query)));

  const categoryCounts = {};
  for (const id of ['All', 'Archive', 'Audio', 'Code', 'Directory', 'Document', 'Executable', 'Image', 'Other',
    'Presentation', 'Spreadsheet', 'Video']) categoryCounts[id] = 0;
  categoryCounts.All = kept.length;
  const directories = new Map();
  for (const f of kept) {
    categoryCounts[categoryForFile(f)] += 1;
    const dir = parentDirectory(f.path);
    directories.set(dir, (directories.get(dir) ?? 0) + 1);
  }

  let shown = kept;
  if (filter.category && filter.category !== 'All') shown = shown.filter((f) => categoryForFile(f) === filter.category);
  if (filter.view_mode === 'directory') {
    const wanted = normalizeDirectoryPath(filter.directory ?? ROOT_DIRECTORY_PATH);
    shown = shown.filter((f) => normalizeDirectoryPath(parentDirectory(f.path)) === wanted);
  }
  return {
    total: shown.length,
    offset,
    limit,
    category_counts: categoryCounts,
    directory_counts: [...directories].map(([path, count]) => ({ path, count })),
    results: shown.slice(offset, offset + limit),
  };
}

export function mockPreview(fileId) {
  const id = fileId === undefined || fileId === null ? 'preview' : String(fileId);
  const text = [`Preview: ${id}`, '', 'This content was read from the start of the candidate file.',
    'Real scans read resident data, raw offsets, or data runs in read-only mode.'].join('\n');
  return { file_id: fileId ?? null, bytes: [...new TextEncoder().encode(text)], truncated: false };
}

export function mockRecovery(fileIds) {
  const ids = Array.isArray(fileIds) ? fileIds : [];
  return {
    recovered: ids.map((id) => ({
      file_id: id, source_path: `\\mock\\${id}`, output_path: `${MOCK_RECOVERY_FOLDER}\\${id}.bin`, bytes_written: 4096,
      sha256: MOCK_SHA256, quality: 'Partial', warnings: [],
    })),
    failed: [],
  };
}

// ---- the mock back end -----------------------------------------------------------

export function openInNewWindow(url) {
  globalThis.open?.(url, '_blank', 'noopener,noreferrer');
}

// A back end of its own per call of createMock: the poll counter and the stop flag
// live as long as it does. `delay` and `now` are seams for the tests.
export function createMock({
  delay = (ms) => new Promise((resolve) => { setTimeout(resolve, ms); }),
  now = () => Date.now(),
  openWindow = openInNewWindow,
} = {}) {
  let polls = 0;
  let stopped = false;
  const answers = {
    list_recovery_volumes: () => mockVolumes(),
    start_scan: () => { polls = 0; stopped = false; return 'mock-scan'; },
    start_scan_prepared: () => { polls = 0; stopped = false; return 'mock-scan'; },
    stop_scan: () => { stopped = true; return null; },
    get_scan_progress: () => { polls += 1; return mockProgress(polls, stopped); },
    get_default_file_icon: () => null,
    list_scan_results: () => mockFiles(now()),
    list_scan_results_page: (args) => mockResultPage(mockFiles(now()), args),
    preview_file_content: (args) => mockPreview(args.fileId),
    recover_selected_files: (args) => mockRecovery(args.fileIds),
    export_scan_report: () => null,
    save_session: () => null,
    delete_session: () => null,
    list_physical_disks: () => mockDisks(),
    list_disk_partitions: (args) => mockPartitions(args.diskId ?? undefined),
    probe_image: (args) => mockImageVolumes(String(args.path ?? '')),
    list_saved_sessions: () => mockSessions(now()),
    load_session: () => 'mock-session',
    open_external_url: (args) => { openWindow(String(args.url ?? '')); return null; },
  };
  return {
    async invoke(command, args = {}) {
      await delay(MOCK_DELAY_MS);
      const answer = Object.hasOwn(answers, command) ? answers[command] : null;
      if (!answer) throw new Error(`No mock for ${command}`);
      return answer(args ?? {});
    },
  };
}
