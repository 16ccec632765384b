// A stand-in for the maker's web service on 127.0.0.1 (ephemeral port): answers CORS
// and its preflight for any origin, records every request, and answers the
// configuration as the test asks: normally, with a status, a body that is not JSON,
// `null`, a redirect, or not at all (stall). `stop()` makes it down. It closes by
// itself after `lifeMs`, so a test that fails before its cleanup leaves nothing
// listening.
import http from 'node:http';

export async function startTestService({ lifeMs = 15 * 60_000 } = {}) {
  const requests = [];
  const stalled = new Map();  // held configuration replies -> their requests
  let config = { status: 200, body: '{}', type: 'application/json' };
  const waiters = [];

  const cors = (req) => ({
    'Access-Control-Allow-Origin': req.headers.origin ?? '*',
    'Access-Control-Allow-Methods': 'GET, POST, OPTIONS',
    'Access-Control-Allow-Headers': 'Content-Type',
    'Access-Control-Max-Age': '0',
    Vary: 'Origin',
  });

  const answer = (req, res) => {
    const headers = { ...cors(req), 'Content-Type': config.type, 'Cache-Control': 'no-store' };
    if (config.location) headers.Location = config.location;
    res.writeHead(config.status, headers);
    res.end(config.body);
  };

  const server = http.createServer((req, res) => {
    let body = '';
    req.setEncoding('utf8');
    req.on('data', (d) => { body += d; });
    req.on('end', () => {
      const entry = { method: req.method, url: req.url, origin: req.headers.origin ?? null, body, at: Date.now() };
      if (req.method === 'POST' && req.url.endsWith('/events')) {
        try { entry.event = JSON.parse(body); } catch { entry.event = null; }
      }
      requests.push(entry);
      for (const w of [...waiters]) if (w.check()) { waiters.splice(waiters.indexOf(w), 1); w.resolve(); }
      if (req.method === 'OPTIONS') { res.writeHead(204, cors(req)); res.end(); return; }
      if (req.method === 'GET' && req.url.endsWith('/config')) {
        if (config.stall) { stalled.set(res, req); return; }
        answer(req, res);
        return;
      }
      res.writeHead(204, cors(req));
      res.end();
    });
  });
  server.keepAliveTimeout = 1000;
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  const life = setTimeout(() => stop(), lifeMs);
  life.unref();

  let stopped = false;
  function stop() {
    if (stopped) return Promise.resolve();
    stopped = true;
    clearTimeout(life);
    for (const res of stalled.keys()) res.destroy();
    stalled.clear();
    server.closeAllConnections?.();
    return new Promise((resolve) => server.close(() => resolve()));
  }

  return {
    origin: `http://127.0.0.1:${port}`,
    base: `http://127.0.0.1:${port}/api`,
    requests,
    events: () => requests.filter((r) => r.event).map((r) => r.event),
    // How GET /config is answered from now on.
    answerConfig(next) {
      config = { status: 200, type: 'application/json', body: '{}', ...next };
    },
    // Answers the held configuration requests as `answerConfig(next)` says.
    release(next) {
      this.answerConfig(next);
      for (const [res, req] of stalled) answer(req, res);
      stalled.clear();
    },
    heldCount: () => stalled.size,
    // Resolves once `check(requests)` holds, or rejects after `timeoutMs`.
    waitFor(check, timeoutMs = 120_000, what = 'the service to see a request') {
      if (check(requests)) return Promise.resolve();
      return new Promise((resolve, reject) => {
        const w = { check: () => check(requests), resolve: () => { clearTimeout(w.timer); resolve(); } };
        w.timer = setTimeout(() => { waiters.splice(waiters.indexOf(w), 1); reject(new Error(`timed out waiting for ${what}`)); }, timeoutMs);
        waiters.push(w);
      });
    },
    clear() { requests.length = 0; },
    stop,
  };
}
