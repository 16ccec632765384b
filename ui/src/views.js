// Redraws that modules low in the page's stack ask of views drawn above them: the
// busy and scanning flags redraw the volume list, the result table shows the
// recovered-files page on its tab, desktop icons arriving redraw the table, a new
// view closes the context menu. Each of these views registers its redraw here when
// its module loads, and a module beneath it calls `views.<name>()`, so every import
// of the page points down and each module reads knowing only what lies below it.
const viewRedraws = new Map();

// The view and the module that registers it.
export const views = Object.freeze({
  renderVolumes: (...args) => redrawView('renderVolumes', args), // sources.js
  updateViewMode: (...args) => redrawView('updateViewMode', args), // sources.js
  renderResults: (...args) => redrawView('renderResults', args), // results.js
  renderRecoveredFilesPage: (...args) => redrawView('renderRecoveredFilesPage', args), // recovery.js
  hideContextMenu: (...args) => redrawView('hideContextMenu', args), // contextmenu.js
});

export function registerViews(redraws) {
  for (const [name, redraw] of Object.entries(redraws)) {
    if (!Object.hasOwn(views, name)) throw new Error(`unknown view: ${name}`);
    if (viewRedraws.has(name)) throw new Error(`view ${name} is registered twice`);
    viewRedraws.set(name, redraw);
  }
}

function redrawView(name, args) {
  const redraw = viewRedraws.get(name);
  // Every view's module is loaded before the page starts, so this is a slip in
  // the code, told at once rather than leaving a view silently stale.
  if (!redraw) throw new Error(`view ${name} is not registered`);
  return redraw(...args);
}

// Names of the views no module has registered yet: none once the page's script is loaded.
export function unregisteredViews() {
  return Object.keys(views).filter((name) => !viewRedraws.has(name));
}
