// Entry of the page script. The pure helpers live in sibling modules and are
// exported so node's test runner can import them; start-up runs only when a
// document exists.
import { startPage } from './startup.js';

if (typeof document !== 'undefined') startPage();
