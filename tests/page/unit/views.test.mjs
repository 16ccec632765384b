// Views redrawn through the registry beneath them: loading the page's script must
// register every one, or the flow that asks for it would stop with an error.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { unregisteredViews, views } from '../../../ui/src/views.js';

test('loading the page script registers every view of the registry', async () => {
  assert.ok(Object.keys(views).length > 0);
  assert.deepEqual(unregisteredViews(), Object.keys(views), 'nothing is registered before the modules load');
  // main.js starts the page only when a document exists; under node it only loads.
  await import('../../../ui/src/main.js');
  assert.deepEqual(unregisteredViews(), []);
});
