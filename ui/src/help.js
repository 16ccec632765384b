// The help menu, the About dialog and the links they open.
import { PAGE_ADDRESSES } from './constants.js';
import { errorText, escapeHtml } from './format.js';
import { state } from './state.js';
import { iconHtml } from './markup.js';
import { trackEvent } from './service.js';
import { openInNewWindow } from './mock.js';
import { byId, inShell, invokeCommand } from './bridge.js';
import { setStatus } from './status.js';

export function toggleHelpMenu(event) {
  event.stopPropagation();
  setHelpMenuOpen(!document.body.classList.contains('help-menu-open'));
}

function setHelpMenuOpen(open) {
  document.body.classList.toggle('help-menu-open', open);
  byId('help-button').setAttribute('aria-expanded', open ? 'true' : 'false');
  byId('help-menu').setAttribute('aria-hidden', open ? 'false' : 'true');
}

export function closeHelpMenu() {
  if (document.body.classList.contains('help-menu-open')) setHelpMenuOpen(false);
}

export function renderAppConfigUi() {
  const s = state.appConfig.support;
  byId('about-support').innerHTML = `<div class="about-support-title">${iconHtml('QrCode', 16)}<span>WeCom Customer Support</span></div>`
    + (s.wecomQrUrl ? `<img class="about-support-qr" src="${escapeHtml(s.wecomQrUrl)}" alt="WeCom customer support QR code">`
      : '<div class="about-support-empty">WeCom QR code has not been configured yet</div>')
    + `<div class="about-support-email">${escapeHtml(s.email)}</div>`;
}

function openExternalUrl(url) {
  if (inShell) return invokeCommand('open_external_url', { url });
  openInNewWindow(url);
  return Promise.resolve();
}

// Opens a page of the maker; when that fails, the status line says why and names
// the address, so that the user can open it in a browser by hand (the reason alone,
// such as "Operation not supported" where no browser is set up, leaves them nowhere).
// An address the back end refuses to open is not one to send the user to.
async function openPage(url, what) {
  try {
    await openExternalUrl(url);
  } catch (error) {
    const reason = errorText(error);
    // The address comes first, so that a narrow status line still shows it whole.
    const name = reason.includes(url) || reason.endsWith('Opening this URL is not allowed') ? '' : ` at ${url}`;
    setStatus(`Failed to open ${what}${name}: ${reason}`, true);
  }
}

export function openHelpPage() {
  closeHelpMenu();
  trackEvent('help.opened', { url: PAGE_ADDRESSES.guide });
  return openPage(PAGE_ADDRESSES.guide, 'user guide');
}

export function openLegalPage(kind) {
  closeHelpMenu();
  const url = kind === 'terms' ? state.appConfig.legal.termsUrl : state.appConfig.legal.privacyUrl;
  trackEvent(`legal.${kind}.opened`, { url });
  return openPage(url, `the ${kind === 'terms' ? 'Terms of Service' : 'Privacy Policy'}`);
}

export function openWebsite() {
  return openPage(PAGE_ADDRESSES.website, 'the web site');
}

export function openAboutModal() {
  closeHelpMenu();
  renderAppConfigUi();
  document.body.classList.add('about-modal-open');
  byId('about-modal').setAttribute('aria-hidden', 'false');
  trackEvent('about.opened', { website: PAGE_ADDRESSES.website });
}

export function closeAboutModal() {
  if (!document.body.classList.contains('about-modal-open')) return;
  document.body.classList.remove('about-modal-open');
  byId('about-modal').setAttribute('aria-hidden', 'true');
}
