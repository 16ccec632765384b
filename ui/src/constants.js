// The page's constants. The maker's addresses live here and nowhere else on the
// page; the back end's link allow-list admits exactly these hosts.

export const APP_VERSION = '1.0.0';
export const QUICK_RAW_MFT_SCAN_BYTES = 8 * 1024 * 1024 * 1024;
export const SCAN_RESULTS_REFRESH_INTERVAL_MS = 2200;
export const SCAN_POLL_INTERVAL_MS = 1000;
export const RESULT_PAGE_SIZE = 800;
export const UNKNOWN_DIRECTORY_PATH = '\\Path Lost';
export const ROOT_DIRECTORY_PATH = '\\';
export const FILE_CATEGORIES = [
  'All', 'Directory', 'Image', 'Video', 'Document', 'Executable', 'Archive',
  'Audio', 'Spreadsheet', 'Presentation', 'Code', 'Other',
].map((id) => ({ id, label: id }));

export const MAKER_WEBSITE_URL = 'https://kestrane.example/vantrove';
export const USER_GUIDE_URL = 'https://docs.kestrane.example/vantrove';
export const PAGE_ADDRESSES = {
  website: MAKER_WEBSITE_URL,
  guide: USER_GUIDE_URL,
  terms: 'https://kestrane.example/legal/terms',
  privacy: 'https://kestrane.example/legal/privacy',
};

export const DEFAULT_APP_CONFIG = Object.freeze({
  support: Object.freeze({ wecomQrUrl: '', email: 'support@kestrane.example' }),
  legal: Object.freeze({ termsUrl: PAGE_ADDRESSES.terms, privacyUrl: PAGE_ADDRESSES.privacy }),
});

export const TELEMETRY_INSTALL_KEY = 'vtr.installId';

// A random UUID, or where the web view cannot make one, the time and a random fraction.
export function makeRandomId() {
  const c = globalThis.crypto;
  if (c && typeof c.randomUUID === 'function') return c.randomUUID();
  return `${Date.now()}-${Math.random()}`;
}
export const TELEMETRY_SESSION_ID = makeRandomId();

export const PREVIEW_IMAGE_LIMIT = 33554432;
export const PREVIEW_OTHER_LIMIT = 262144;
