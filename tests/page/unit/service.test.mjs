// The web service's pure parts: the configuration merge, the event record, and that
// nothing is made, stored or sent without a base; the sends themselves never throw.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { APP_VERSION, DEFAULT_APP_CONFIG, TELEMETRY_INSTALL_KEY, TELEMETRY_SESSION_ID } from '../../../ui/src/constants.js';
import {
  eventRecord, loadAppConfig, mergeAppConfig, setServiceBase, setServiceIo, trackEvent,
} from '../../../ui/src/service.js';

const D = DEFAULT_APP_CONFIG;

test('mergeAppConfig lays present, non-empty values over the defaults', () => {
  const table = [
    // fetched, expected support.wecomQrUrl, support.email, legal.termsUrl, legal.privacyUrl
    [{}, D.support.wecomQrUrl, D.support.email, D.legal.termsUrl, D.legal.privacyUrl],
    [{ support: { email: '', wecomQrUrl: 'https://q.example/qr.png' } },
      'https://q.example/qr.png', D.support.email, D.legal.termsUrl, D.legal.privacyUrl],
    [{ support: { email: 'help@x.example' } }, '', 'help@x.example', D.legal.termsUrl, D.legal.privacyUrl],
    [{ legal: { termsUrl: 'https://x.example/t' } }, '', D.support.email, 'https://x.example/t', D.legal.privacyUrl],
    [{ support: { email: null, wecomQrUrl: false } }, '', D.support.email, D.legal.termsUrl, D.legal.privacyUrl],
    [{ support: { email: 42 }, legal: { privacyUrl: true } }, '', '42', D.legal.termsUrl, 'true'],
    [{ support: { email: 0 } }, '', '0', D.legal.termsUrl, D.legal.privacyUrl],
    [{ support: 'help@x.example', legal: null }, '', D.support.email, D.legal.termsUrl, D.legal.privacyUrl],
    [{ support: ['a'], legal: 7 }, '', D.support.email, D.legal.termsUrl, D.legal.privacyUrl],
    [[{ support: { email: 'a@b' } }], '', D.support.email, D.legal.termsUrl, D.legal.privacyUrl],
    [12, '', D.support.email, D.legal.termsUrl, D.legal.privacyUrl],
    [true, '', D.support.email, D.legal.termsUrl, D.legal.privacyUrl],
    [null, '', D.support.email, D.legal.termsUrl, D.legal.privacyUrl],
    [{ support: { email: '<b>x</b>' }, other: { email: 'ignored' } }, '', '<b>x</b>', D.legal.termsUrl, D.legal.privacyUrl],
  ];
  for (const [fetched, qr, email, terms, privacy] of table) {
    const merged = mergeAppConfig(fetched);
    assert.deepEqual(merged, { support: { wecomQrUrl: qr, email }, legal: { termsUrl: terms, privacyUrl: privacy } },
      JSON.stringify(fetched));
  }
  // The default object itself is never changed.
  assert.equal(D.support.email, 'support@kestrane.example');
  assert.ok(Object.isFrozen(D.support));
});

function memoryStorage(initial = {}) {
  const values = new Map(Object.entries(initial));
  return {
    values,
    getItem: (k) => (values.has(k) ? values.get(k) : null),
    setItem: (k, v) => { values.set(k, String(v)); },
  };
}

function recordingFetch(reply = () => Promise.resolve({ ok: true, status: 204, json: async () => ({}) })) {
  const calls = [];
  const fetch = (url, init) => { calls.push({ url, init }); return reply(url, init); };
  return { calls, fetch };
}

test('event records: fields, the install id first, messages cut to 240', () => {
  setServiceIo({ platform: () => 'Linux x86_64' });
  const r = eventRecord('scan.failed', { message: 'x'.repeat(300), fsType: 'NTFS' }, () => 'install-1');
  assert.deepEqual(Object.keys(r), ['type', 'sessionId', 'appVersion', 'platform', 'details']);
  assert.equal(r.type, 'scan.failed');
  assert.equal(r.sessionId, TELEMETRY_SESSION_ID);
  assert.equal(r.appVersion, APP_VERSION);
  assert.equal(r.platform, 'Linux x86_64');
  assert.deepEqual(Object.keys(r.details), ['installId', 'message', 'fsType']);
  assert.equal(r.details.installId, 'install-1');
  assert.equal(r.details.message.length, 240);
  setServiceIo({ platform: () => '' });
  assert.equal(eventRecord('app.start', {}, () => 'i').platform, 'unknown');
  const throwing = eventRecord('app.start', { inShell: true }, () => { throw new Error('storage denied'); });
  assert.deepEqual(throwing.details, { installId: '', inShell: true });
});

test('without a base nothing is made, stored or sent', async () => {
  const storage = memoryStorage();
  const sent = recordingFetch();
  setServiceIo({ fetch: sent.fetch, storage: () => storage });
  setServiceBase('');
  trackEvent('app.start', { inShell: false });
  let applied = false;
  await loadAppConfig(() => D, () => { applied = true; });
  assert.equal(sent.calls.length, 0);
  assert.equal(storage.values.size, 0);
  assert.equal(applied, false);
});

test('with a base: the install id is made once and kept; a stored id is used as it is', () => {
  const storage = memoryStorage();
  const sent = recordingFetch();
  setServiceIo({ fetch: sent.fetch, storage: () => storage });
  setServiceBase('http://127.0.0.1:9/api');
  trackEvent('app.start', { inShell: true });
  trackEvent('about.opened', { website: 'https://w.example' });
  assert.equal(sent.calls.length, 2);
  const [a, b] = sent.calls.map((c) => JSON.parse(c.init.body));
  assert.equal(sent.calls[0].url, 'http://127.0.0.1:9/api/events');
  assert.equal(sent.calls[0].init.method, 'POST');
  assert.equal(sent.calls[0].init.headers['Content-Type'], 'application/json');
  assert.match(a.details.installId, /^[0-9a-f-]{36}$/);
  assert.equal(b.details.installId, a.details.installId);
  assert.equal(storage.values.get(TELEMETRY_INSTALL_KEY), a.details.installId);

  const odd = memoryStorage({ [TELEMETRY_INSTALL_KEY]: 'not a uuid' });
  setServiceIo({ storage: () => odd });
  trackEvent('app.start', {});
  assert.equal(JSON.parse(sent.calls[2].init.body).details.installId, 'not a uuid');
  setServiceBase('');
});

test('a send never throws into its caller', async () => {
  setServiceBase('http://127.0.0.1:9/api');
  const cases = [
    { fetch: () => { throw new TypeError('fetch is not a function'); } },
    { fetch: () => Promise.reject(new TypeError('Failed to fetch')) },
    { fetch: () => new Promise(() => {}) },
    { storage: () => { throw new Error('SecurityError'); }, fetch: () => Promise.resolve({}) },
    { storage: () => ({ getItem: () => { throw new Error('denied'); } }), fetch: () => Promise.resolve({}) },
  ];
  for (const c of cases) {
    setServiceIo({ storage: () => memoryStorage(), ...c });
    assert.equal(trackEvent('app.error', { message: 'x' }), undefined);
    // A details object that cannot become JSON is dropped too.
    const loop = {};
    loop.self = loop;
    assert.equal(trackEvent('app.error', loop), undefined);
  }
  setServiceBase('');
});

test('loadAppConfig: success merges; every failure keeps the config and sends config.load_failed', async () => {
  const json = (body) => () => Promise.resolve({ ok: true, status: 200, json: async () => body });
  const table = [
    // name, config reply, expected email after, expected failure message (null: none)
    ['merged', json({ support: { email: 'help@x.example' } }), 'help@x.example', null],
    ['status 500', () => Promise.resolve({ ok: false, status: 500, json: async () => ({}) }), D.support.email, 'HTTP 500'],
    ['not JSON', () => Promise.resolve({ ok: true, status: 200, json: async () => { throw new SyntaxError('Unexpected token <'); } }),
      D.support.email, 'Unexpected token <'],
    ['null body', json(null), D.support.email, 'the configuration is null'],
    ['down', () => Promise.reject(new TypeError('Failed to fetch')), D.support.email, 'Failed to fetch'],
    ['long error', () => Promise.reject(new Error('e'.repeat(500))), D.support.email, 'e'.repeat(240)],
  ];
  setServiceBase('https://kestrane.example/api');
  for (const [name, reply, email, failure] of table) {
    const events = [];
    setServiceIo({
      storage: () => memoryStorage(),
      fetch: (url, init) => {
        if (url.endsWith('/events')) { events.push(JSON.parse(init.body)); return Promise.resolve({}); }
        assert.equal(url, 'https://kestrane.example/api/config', name);
        assert.equal(init.cache, 'no-store', name);
        return reply();
      },
    });
    let config = D;
    await loadAppConfig(() => config, (next) => { config = next; });
    assert.equal(config.support.email, email, name);
    if (failure === null) assert.deepEqual(events, [], name);
    else {
      assert.equal(events.length, 1, name);
      assert.equal(events[0].type, 'config.load_failed', name);
      assert.equal(events[0].details.message, failure, name);
      assert.equal(config, D, `${name}: the config object is left as it was`);
    }
  }
  setServiceBase('');
});
