// The page benches' one-shot draw probe, run in the page (by playwright in chromium,
// through WebKit's own script API in the window), so both measure alike. It sets
// globalThis.__draw to a promise of the next list_scan_results_page reply's figures:
// from the reply's arrival (globalThis.__onReply, called by the bench's hook on the
// transport with each call and its reply text) to the frame after the table's
// redraw. `script` is the reply to the rows being in the document, `render` the
// frame's start to after it (style, layout and paint lie between the two). A long
// page puts the rows in view in first and the rest over the next frames, the table
// body busy meanwhile: `rows` are the file rows of that first frame, `all` the
// reply to the frame after the last rows went in, `allRows` the file rows then.
globalThis.__draw = new Promise((resolve) => {
  globalThis.__onReply = (text) => {
    if (!text.includes('"list_scan_results_page"')) return;
    globalThis.__onReply = null;
    const arrived = performance.now();
    const body = document.getElementById('results-body');
    const fileRows = () => body.querySelectorAll('tr.file-row').length;
    // The callback before the next frame, then a task after it: the frame holding
    // the change has been produced.
    const afterFrame = (then) => requestAnimationFrame(() => {
      const frame = performance.now();
      setTimeout(() => then(frame, performance.now()), 0);
    });
    const observer = new MutationObserver(() => {
      observer.disconnect();
      const built = performance.now();
      afterFrame((frame, done) => {
        const first = {
          ms: done - arrived, script: built - arrived, render: done - frame, rows: fileRows(),
        };
        if (!body.hasAttribute('aria-busy')) {
          resolve({ ...first, all: first.ms, allRows: first.rows });
          return;
        }
        const complete = () => afterFrame((_, end) => resolve({ ...first, all: end - arrived, allRows: fileRows() }));
        const waiting = new MutationObserver(() => {
          if (body.hasAttribute('aria-busy')) return;
          waiting.disconnect();
          complete();
        });
        waiting.observe(body, { attributes: true, attributeFilter: ['aria-busy'] });
      });
    });
    observer.observe(body, { childList: true });
  };
});
