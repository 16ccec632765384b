// The render signature: what a drawn result page depends on, condensed into one
// text, so a periodic refresh that brings the same page is not drawn again.
import { state } from './state.js';
import { activeResultVolume } from './paths.js';

export function rawDirectoryCountsSignature() {
  const v = activeResultVolume();
  const counts = state.directoryCounts;
  const parts = [v ? v.id : ''];
  if (!counts.length) parts.push('0');
  else {
    const sum = counts.reduce((s, c) => s + Number(c.count), 0);
    const a = counts[0];
    const z = counts[counts.length - 1];
    parts.push(String(counts.length), String(sum), `${a.path}:${a.count}`, `${z.path}:${z.count}`);
  }
  return parts.join('|');
}

export function directoryCountsSignature() {
  if (state.resultViewMode === 'type' || !state.directoryCounts.length) return '';
  return rawDirectoryCountsSignature();
}

export function resultSetSignature(files) {
  const fields = [state.resultViewMode, state.directoryPath ?? '', state.category, state.resultTotal, state.resultOffset, files.length];
  if (files.length) {
    const a = files[0];
    const z = files[files.length - 1];
    fields.push(a.id, a.modified_ms ?? '', z.id, z.modified_ms ?? '');
  }
  fields.push(directoryCountsSignature());
  return fields.join('|');
}
