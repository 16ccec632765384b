// Entry of the page script. Pure helpers live in sibling modules and are
// exported so node's test runner can import them; start-up runs only when a
// document exists.
export function start(doc) {
  doc.getElementById('app').textContent = 'Vantrove';
}

if (typeof document !== 'undefined') {
  start(document);
}
