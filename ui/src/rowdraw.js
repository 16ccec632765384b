// A long result page put into the table over several frames: the rows the view
// shows go in before the first frame, the rest in chunks in the frames after it,
// below the view first, then above it. Until a row is in, a spacer of its height
// holds its place, so the table is as tall as when drawn at once and the scroll
// position stays where it was. The table body carries aria-busy while rows are
// missing; a new drawing (another page, a new selection) cancels what the last one
// had left to put in.

// Heights of the rows as the style sheet draws them in the scan table (one line
// of 31 px and a 1 px border; group titles one of 25 px, notices one of 119 px), the size it also gives a
// row not yet laid out.
export const FILE_ROW_HEIGHT = 32;
export const GROUP_ROW_HEIGHT = 26;
export const NOTICE_ROW_HEIGHT = 120;

// Pages this short are drawn at once.
export const DRAW_AT_ONCE_ROWS = 120;
// Rows put in per later frame: a whole page's worth, so the rows below the view
// come in one frame and those above it in one more. Measured in the window
// (WebKitGTK, software drawing), every frame that adds rows costs a good part of
// drawing the page at once, so smaller chunks mostly delay the last rows.
export const CHUNK_ROWS = 800;
// Drawn beyond the view's edges before the first frame, in pixels.
export const VIEW_MARGIN = 160;

// Which rows to put in first and in which chunks the others follow, for rows of
// the given heights and a view `viewHeight` tall scrolled to `scrollTop` (a view
// scrolled past the new rows' end is taken at their end, as the browser will).
// Returns { first: [start, end), steps: [{ side, start, end }] }: `side` 'below'
// chunks grow the drawn run downwards, 'above' ones upwards; together with `first`
// they cover every row once.
export function planRowDraw(heights, scrollTop, viewHeight, { atOnce = DRAW_AT_ONCE_ROWS, chunk = CHUNK_ROWS, margin = VIEW_MARGIN } = {}) {
  const n = heights.length;
  if (n <= atOnce) return { first: [0, n], steps: [] };
  const total = heights.reduce((s, h) => s + h, 0);
  const top = Math.max(0, Math.min(scrollTop, total - viewHeight)) - margin;
  const bottom = Math.max(0, Math.min(scrollTop, total - viewHeight)) + viewHeight + margin;
  let start = -1;
  let end = n;
  let y = 0;
  for (let i = 0; i < n; i += 1) {
    if (start < 0 && y + heights[i] > top) start = i;
    if (y >= bottom) {
      end = i;
      break;
    }
    y += heights[i];
  }
  if (start < 0) start = Math.max(0, n - 1);
  end = Math.max(end, start + 1);
  const steps = [];
  for (let i = end; i < n; i += chunk) steps.push({ side: 'below', start: i, end: Math.min(n, i + chunk) });
  for (let i = start; i > 0; i -= chunk) steps.push({ side: 'above', start: Math.max(0, i - chunk), end: i });
  return { first: [start, end], steps };
}

function sumHeights(heights, start, end) {
  let s = 0;
  for (let i = start; i < end; i += 1) s += heights[i];
  return s;
}

function spacerHtml(side, height) {
  return `<tr class="rows-pending" data-side="${side}" aria-hidden="true" style="height: ${height}px"></tr>`;
}

// `schedule(callback)` runs the callback before a later frame and returns a handle
// for `unschedule` (requestAnimationFrame and cancelAnimationFrame in the page).
export function createRowDrawer(schedule, unschedule) {
  let handle = null;
  let drawing = 0;

  function cancel(body = null) {
    if (handle !== null) unschedule(handle);
    handle = null;
    drawing += 1;
    if (body) body.removeAttribute('aria-busy');
  }

  // Puts `rows` into `body`, replacing what it held: { html, height } each, in
  // order, `html` the row's markup or a function making it (called only when the
  // row goes in). `view` is { scrollTop, height } of the scrolling box around the
  // table.
  function draw(body, rows, view) {
    cancel(body);
    const heights = rows.map((r) => r.height);
    const plan = planRowDraw(heights, view.scrollTop, view.height);
    const html = (start, end) => rows.slice(start, end).map((r) => (typeof r.html === 'function' ? r.html() : r.html)).join('');
    const [start, end] = plan.first;
    if (!plan.steps.length) {
      body.innerHTML = html(start, end);
      return;
    }
    let aboveLeft = sumHeights(heights, 0, start);
    let belowLeft = sumHeights(heights, end, rows.length);
    body.innerHTML = (start > 0 ? spacerHtml('above', aboveLeft) : '') + html(start, end)
      + (end < rows.length ? spacerHtml('below', belowLeft) : '');
    const above = start > 0 ? body.firstElementChild : null;
    const below = end < rows.length ? body.lastElementChild : null;
    body.setAttribute('aria-busy', 'true');
    const mine = drawing;
    let next = 0;
    const step = () => {
      handle = null;
      if (mine !== drawing) return;
      const s = plan.steps[next];
      next += 1;
      const height = sumHeights(heights, s.start, s.end);
      if (s.side === 'below') {
        below.insertAdjacentHTML('beforebegin', html(s.start, s.end));
        belowLeft -= height;
        if (s.end === rows.length) below.remove();
        else below.style.height = `${belowLeft}px`;
      } else {
        above.insertAdjacentHTML('afterend', html(s.start, s.end));
        aboveLeft -= height;
        if (s.start === 0) above.remove();
        else above.style.height = `${aboveLeft}px`;
      }
      if (next < plan.steps.length) handle = schedule(step);
      else body.removeAttribute('aria-busy');
    };
    // The first chunk waits for the frame after the one that shows the rows in view.
    handle = schedule(() => {
      handle = null;
      if (mine === drawing) handle = schedule(step);
    });
  }

  return { draw, cancel };
}
