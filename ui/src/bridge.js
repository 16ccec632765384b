// The command bridge: inside the window every command and dialog goes through the
// shell's script bridge; in an ordinary browser the demonstration back end answers.
// Also the element lookup every view uses.
import { iconHtml } from './markup.js';
import { setServiceBase } from './service.js';
import { heldPageState, state } from './state.js';
import { MOCK_IMAGE_PATH, MOCK_RECOVERY_FOLDER, MOCK_REPORT_PATH, createMock } from './mock.js';

export let inShell = false;

function shellBridge() {
  return globalThis.__VANTROVE_SHELL__;
}

// Outside the window (an ordinary browser) every command goes to the demonstration
// back end and the dialogs give fixed answers; inside it the mock is never made.
let demo = null;

// Decided once, when the script starts.
export function connectBridge() {
  inShell = !!shellBridge();
  if (inShell) setServiceBase(String(shellBridge().serviceBase ?? ''));
  else demo = createMock();
}

export function invokeCommand(command, args = {}) {
  if (!inShell) return demo.invoke(command, args);
  const call = shellBridge().invoke(command, args);
  // What a command's answer changes is held once the flow that waited for it has run.
  call.then(schedulePageHold, schedulePageHold);
  return call;
}

// Undefined when the window keeps nothing for the page (no window, or one without
// that call); null, unless the window loaded this page anew because the last one's
// process ended: then {notice, scan, page, dialogs} (app/shell/bridge.js).
export async function pageRestart() {
  if (!inShell || typeof shellBridge().restarted !== 'function') return undefined;
  try {
    return await shellBridge().restarted();
  } catch {
    return undefined;
  }
}

// The recoveries of this run, kept by the back end: {batches: [...]}, oldest first.
export function pageRecoveries() {
  return shellBridge().recoveries();
}

// What a dialog of an earlier page answered after that page was gone, or null.
export function pageDialogAnswer() {
  return shellBridge().dialogAnswer();
}

// The page's state is held by the window once the page has taken back what the
// window held for it (before, it would overwrite that with a fresh page's), and
// again after every change: each answered command and each user action schedules
// one hold, sent only when the state differs from the last one sent.
const HELD_TEXT_LIMIT = 300_000;
let holding = false;
let holdTimer = null;
let lastHeld = '';

export function startHoldingPageState() {
  holding = inShell && typeof shellBridge().hold === 'function';
  holdPageStateNow();
}

export function schedulePageHold() {
  if (holding && holdTimer === null) holdTimer = setTimeout(holdPageStateNow, 0);
}

function statusShown() {
  const el = document.getElementById('status');
  const percent = el?.querySelector('.status-percent');
  return {
    message: state.status,
    error: !!el?.classList.contains('error'),
    progress: percent ? Number.parseFloat(el.querySelector('.status-fill')?.style.width ?? '') || 0 : null,
  };
}

export function holdPageStateNow() {
  if (holdTimer !== null) clearTimeout(holdTimer);
  holdTimer = null;
  if (!holding) return;
  let held = heldPageState(statusShown());
  let text = JSON.stringify(held);
  // The window takes at most 1 MiB (a character is at most three bytes).
  if (text.length > HELD_TEXT_LIMIT) {
    held = heldPageState(statusShown(), true);
    text = JSON.stringify(held);
  }
  if (text === lastHeld) return;
  lastHeld = text;
  shellBridge().hold(held).catch(() => {
    // A window that cannot hold it: nothing comes back on a reload, as before.
    holding = false;
  });
}

export function openDialog(options) {
  if (inShell) return shellBridge().open(options);
  return Promise.resolve(options && options.directory === true ? MOCK_RECOVERY_FOLDER : MOCK_IMAGE_PATH);
}

export function saveDialog(options) {
  if (inShell) return shellBridge().save(options);
  return Promise.resolve(MOCK_REPORT_PATH);
}

export async function askConfirm(message) {
  return (await window.confirm(message)) === true;
}

export function byId(id) {
  const el = document.getElementById(id);
  if (!el) throw new Error(`missing #${id}`);
  return el;
}

export function fillIcons(root) {
  for (const el of root.querySelectorAll('[data-icon]')) el.innerHTML = iconHtml(el.dataset.icon, 18);
}
