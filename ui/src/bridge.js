// The command bridge: inside the window every command and dialog goes through the
// shell's script bridge; in an ordinary browser the demonstration back end answers.
// Also the element lookup every view uses.
import { iconHtml } from './markup.js';
import { setServiceBase } from './service.js';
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
  if (inShell) return shellBridge().invoke(command, args);
  return demo.invoke(command, args);
}

// Null, unless the window loaded this page anew because the last one's process
// ended: then {notice, scan}, scan being the running scan to take up or null.
export async function pageRestart() {
  if (!inShell || typeof shellBridge().restarted !== 'function') return null;
  try {
    return await shellBridge().restarted();
  } catch {
    return null;
  }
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
