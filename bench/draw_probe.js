// The page benches' one-shot draw probe, run in the page (by playwright in chromium,
// through WebKit's own script API in the window), so both measure alike. It sets
// globalThis.__draw to a promise of the next list_scan_results_page reply's figures:
// from the reply's arrival (globalThis.__onReply, called by the bench's hook on the
// transport with each call and its reply text) to the frame after the table's
// redraw. `script` is the reply to the rows being in the document, `render` the
// frame's start to after it (style, layout and paint lie between the two).
globalThis.__draw = new Promise((resolve) => {
  globalThis.__onReply = (text) => {
    if (!text.includes('"list_scan_results_page"')) return;
    globalThis.__onReply = null;
    const arrived = performance.now();
    const body = document.getElementById('results-body');
    const observer = new MutationObserver(() => {
      observer.disconnect();
      const built = performance.now();
      // The callback before the next frame, then a task after it: the frame
      // holding the new rows has been produced.
      requestAnimationFrame(() => {
        const frame = performance.now();
        setTimeout(() => {
          const done = performance.now();
          resolve({
            ms: done - arrived, script: built - arrived, render: done - frame,
            rows: body.querySelectorAll('tr.file-row').length,
          });
        }, 0);
      });
    });
    observer.observe(body, { childList: true });
  };
});
