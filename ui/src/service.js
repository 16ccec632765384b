// The maker's web service: the remote about, support and legal configuration and the
// usage events. Nothing here runs without a service base, and a run has one only
// when the window was given one: then, and only then, the page reads
// "{base}/config" and posts one record per event to "{base}/events". Neither is
// ever awaited by a flow, and neither can throw into one.
import {
  APP_VERSION, DEFAULT_APP_CONFIG, TELEMETRY_INSTALL_KEY, TELEMETRY_SESSION_ID, makeRandomId,
} from './constants.js';

export const MESSAGE_LIMIT = 240;

let serviceBase = '';
// Seams for the unit tests: the page uses the web view's own.
let io = {
  fetch: (...args) => globalThis.fetch(...args),
  storage: () => globalThis.localStorage,
  platform: () => globalThis.navigator?.platform,
};

export function setServiceBase(base) {
  serviceBase = typeof base === 'string' ? base : '';
}

export function hasService() {
  return serviceBase !== '';
}

export function setServiceIo(overrides) {
  io = { ...io, ...overrides };
}

// The fetched configuration laid over `config`: each of the four fields takes the
// fetched value as text when it is present and neither null, empty nor false.
export function mergeAppConfig(fetched, config = DEFAULT_APP_CONFIG) {
  const pick = (group, key) => {
    const from = fetched !== null && typeof fetched === 'object' ? fetched[group] : undefined;
    const value = from !== null && typeof from === 'object' ? from[key] : undefined;
    return value === undefined || value === null || value === '' || value === false ? config[group][key] : String(value);
  };
  return {
    support: { wecomQrUrl: pick('support', 'wecomQrUrl'), email: pick('support', 'email') },
    legal: { termsUrl: pick('legal', 'termsUrl'), privacyUrl: pick('legal', 'privacyUrl') },
  };
}

function installId() {
  const storage = io.storage();
  let id = storage.getItem(TELEMETRY_INSTALL_KEY);
  if (!id) {
    id = makeRandomId();
    storage.setItem(TELEMETRY_INSTALL_KEY, id);
  }
  return id;
}

// The record of one event; `installIdOf` gives the install id.
export function eventRecord(type, details, installIdOf = installId) {
  const own = { ...details };
  if (typeof own.message === 'string') own.message = own.message.slice(0, MESSAGE_LIMIT);
  let id = '';
  try {
    id = installIdOf();
  } catch {
    // Storage that cannot be read or written: the event still goes, without an id.
  }
  return {
    type: String(type),
    sessionId: TELEMETRY_SESSION_ID,
    appVersion: APP_VERSION,
    platform: io.platform() || 'unknown',
    details: { installId: id, ...own },
  };
}

// Starts sending one event and returns at once; without a service nothing is made,
// stored or sent. Every failure is dropped.
export function trackEvent(type, details = {}) {
  if (!hasService()) return;
  try {
    const body = JSON.stringify(eventRecord(type, details));
    Promise.resolve(io.fetch(`${serviceBase}/events`, {
      method: 'POST', headers: { 'Content-Type': 'application/json' }, body,
    })).catch(() => {});
  } catch {
    // An event is never worth a failed flow.
  }
}

// Fetches the remote configuration and hands the merged result to `apply`; a
// failure sends "config.load_failed" and leaves everything as it was. Returns the
// fetch's promise, which never rejects, for whoever wants to wait (only tests do).
export function loadAppConfig(current, apply) {
  if (!hasService()) return Promise.resolve();
  const attempt = (async () => {
    const response = await io.fetch(`${serviceBase}/config`, { cache: 'no-store' });
    if (!response.ok) throw new Error(`HTTP ${response.status}`);
    const body = await response.json();
    if (body === null) throw new Error('the configuration is null');
    apply(mergeAppConfig(body, current()));
  })();
  return attempt.catch((error) => {
    const text = error && typeof error.message === 'string' ? error.message : String(error);
    trackEvent('config.load_failed', { message: text.slice(0, MESSAGE_LIMIT) });
  });
}
