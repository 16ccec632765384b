// The page's one way to the program. Run before the page's own script, in the top
// frame of vantrove://app/ documents only. Every call posts one JSON text
// {cmd, args} and gets back one JSON text {ok:true,value} or {ok:false,error}, as
// the message of the Error WebKit rejects the post with (or, from another
// transport, as the value it resolves with); the page gets the value, or the error
// as plain text.
(() => {
  'use strict';
  const post = (typeof globalThis.__vantroveTransport === 'function')
    ? globalThis.__vantroveTransport
    : (text) => window.webkit.messageHandlers.vantrove.postMessage(text);

  // The maker's web service, when this run has one: the window puts its base here
  // just before this script, and the page reads it only through the bridge.
  const serviceBase = typeof globalThis.__vantroveServiceBase === 'string' ? globalThis.__vantroveServiceBase : '';
  delete globalThis.__vantroveServiceBase;

  const BAD_REPLY = 'invalid reply from the shell';

  const textOf = (error) => {
    if (typeof error === 'string') return error;
    if (error && typeof error.message === 'string') return error.message;
    return String(error);
  };

  // The reply's envelope: the call's value, or its error text thrown as a plain string.
  const fromEnvelope = (reply) => {
    let envelope;
    try {
      envelope = JSON.parse(reply);
    } catch {
      throw BAD_REPLY;
    }
    if (envelope && envelope.ok === true) return envelope.value;
    if (envelope && envelope.ok === false && typeof envelope.error === 'string') throw envelope.error;
    throw BAD_REPLY;
  };

  // The window hands every envelope back as the message of a rejection (it makes no
  // script values of its own); anything else that rejects is an error of its own.
  const envelopeIn = (error) => {
    if (!error || typeof error.message !== 'string' || !error.message.startsWith('{"ok":')) return null;
    return error.message;
  };

  const call = (cmd, args) => {
    let text;
    try {
      text = JSON.stringify({ cmd: String(cmd), args: args === undefined ? {} : args });
    } catch (error) {
      return Promise.reject(textOf(error));
    }
    return new Promise((resolve) => resolve(post(text))).then(fromEnvelope, (error) => {
      const envelope = envelopeIn(error);
      if (envelope === null) throw textOf(error);
      return fromEnvelope(envelope);
    });
  };

  const filtersOf = (options) => (Array.isArray(options.filters) ? options.filters : []);

  const pathOrNull = (value) => (typeof value === 'string' ? value : null);

  const shell = Object.freeze({
    serviceBase,
    invoke: (cmd, args) => call(cmd, args),
    // Null, or when this page was loaded anew because the last one's process ended:
    // {notice, scan, page, dialogs}: scan is null or the running scan to take up
    // {scanId, start}, page what the last page held (or null), dialogs how many
    // answers of an earlier page's dialogs to ask for with dialogAnswer. Answered
    // once per reload.
    restarted: () => call('page_restart', {}),
    // Asks the window to hold `state` (a plain record) for a page loaded after this one.
    hold: (state) => call('page_hold', { state }),
    // Every recovery of this run: {batches: [...]}, oldest first.
    recoveries: () => call('page_recoveries', {}),
    // What a dialog of an earlier page answered ({title, purpose, answer, error}),
    // waiting while such a dialog is open; null once there is none.
    dialogAnswer: () => call('page_dialog_answer', {}),
    open: (options = {}) => call('dialog_open', {
      title: String(options.title ?? ''),
      directory: options.directory === true,
      filters: filtersOf(options),
      defaultPath: options.defaultPath ?? null,
      purpose: typeof options.purpose === 'string' ? options.purpose : null,
    }).then(pathOrNull),
    save: (options = {}) => call('dialog_save', {
      title: String(options.title ?? ''),
      defaultPath: options.defaultPath ?? null,
      filters: filtersOf(options),
    }).then(pathOrNull),
  });

  Object.defineProperty(window, '__VANTROVE_SHELL__', {
    value: shell, writable: false, configurable: false, enumerable: false,
  });

  // An asynchronous question: the promise resolves true on Yes, false on No, on
  // closing the dialog, and when the question could not be asked at all.
  window.confirm = (message) => call('dialog_confirm', {
    title: document.title || 'Vantrove',
    message: message === undefined ? '' : String(message),
  }).then((answer) => answer === true, () => false);

  // The page never alerts; a stray call must not block the window.
  window.alert = () => undefined;
})();
