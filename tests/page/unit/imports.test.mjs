// The page's modules form one stack: each imports only modules beneath it, so each
// can be read knowing only what lies below. An import circle would also make the
// joined script's order depend on which module of the circle is reached first.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const SRC = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../../ui/src');

// Module file name -> names of the ui/src modules it imports, in order. Import
// statements may span lines; only sibling modules are imported ('./name.js').
function importGraph(dir) {
  const graph = new Map();
  for (const file of fs.readdirSync(dir).filter((f) => f.endsWith('.js')).sort()) {
    const text = fs.readFileSync(path.join(dir, file), 'utf8');
    const targets = [];
    for (const m of text.matchAll(/^import\s*(?:[^;'"]*?\bfrom\s*)?['"]([^'"]+)['"]/gm)) {
      assert.match(m[1], /^\.\/[\w.-]+\.js$/, `${file} imports ${m[1]}: only sibling modules are joined`);
      targets.push(m[1].slice(2));
    }
    graph.set(file, targets);
  }
  return graph;
}

// The first import circle found, as a list of modules that starts and ends with the
// same one, or null when the graph has none.
function findCircle(graph) {
  const done = new Set();
  const onPath = [];
  const visit = (file) => {
    const at = onPath.indexOf(file);
    if (at >= 0) return [...onPath.slice(at), file];
    if (done.has(file)) return null;
    onPath.push(file);
    for (const next of graph.get(file) ?? []) {
      const circle = visit(next);
      if (circle) return circle;
    }
    onPath.pop();
    done.add(file);
    return null;
  };
  for (const file of graph.keys()) {
    const circle = visit(file);
    if (circle) return circle;
  }
  return null;
}

// Each group of modules that reach one another (strongly connected components, by
// Tarjan's walk) with one circle inside it, so a failure names every tangle at once.
function circles(graph) {
  const index = new Map();
  const low = new Map();
  const stack = [];
  const groups = [];
  const connect = (file) => {
    index.set(file, index.size);
    low.set(file, index.get(file));
    stack.push(file);
    for (const next of graph.get(file) ?? []) {
      if (!index.has(next)) {
        connect(next);
        low.set(file, Math.min(low.get(file), low.get(next)));
      } else if (stack.includes(next)) {
        low.set(file, Math.min(low.get(file), index.get(next)));
      }
    }
    if (low.get(file) !== index.get(file)) return;
    const group = stack.splice(stack.indexOf(file));
    if (group.length > 1 || graph.get(file)?.includes(file)) groups.push(group);
  };
  for (const file of graph.keys()) if (!index.has(file)) connect(file);
  return groups.map((group) => ({
    group: [...group].sort(),
    circle: findCircle(new Map(group.map((f) => [f, graph.get(f).filter((t) => group.includes(t))]))),
  }));
}

// Each module's layer: 0 for one that imports nothing, else one above the highest
// module it imports. Defined only for a graph without circles.
function layers(graph) {
  const layer = new Map();
  const of = (file) => {
    if (!layer.has(file)) layer.set(file, Math.max(-1, ...(graph.get(file) ?? []).map(of)) + 1);
    return layer.get(file);
  };
  for (const file of graph.keys()) of(file);
  return layer;
}

test('the circle finder finds circles and only circles', () => {
  const cases = [
    [{ 'a.js': ['b.js'], 'b.js': ['c.js'], 'c.js': [] }, null],
    [{ 'a.js': ['b.js', 'c.js'], 'b.js': ['c.js'], 'c.js': [] }, null],
    [{ 'a.js': ['a.js'] }, ['a.js', 'a.js']],
    [{ 'a.js': ['b.js'], 'b.js': ['c.js'], 'c.js': ['b.js'] }, ['b.js', 'c.js', 'b.js']],
    [{ 'a.js': ['c.js'], 'b.js': ['c.js'], 'c.js': ['d.js'], 'd.js': ['b.js'] }, ['c.js', 'd.js', 'b.js', 'c.js']],
  ];
  for (const [edges, circle] of cases) {
    const graph = new Map(Object.entries(edges));
    assert.deepEqual(findCircle(graph), circle, JSON.stringify(edges));
    assert.deepEqual(circles(graph).map((c) => c.circle), circle ? [circle] : [], JSON.stringify(edges));
  }
  const two = new Map(Object.entries({ 'a.js': ['b.js', 'c.js'], 'b.js': ['a.js'], 'c.js': ['d.js'], 'd.js': ['c.js'] }));
  assert.deepEqual(circles(two), [
    { group: ['c.js', 'd.js'], circle: ['c.js', 'd.js', 'c.js'] },
    { group: ['a.js', 'b.js'], circle: ['a.js', 'b.js', 'a.js'] },
  ]);
});

test('every page module is part of the joined script', () => {
  const graph = importGraph(SRC);
  const reached = new Set();
  const walk = (file) => {
    if (reached.has(file)) return;
    assert.ok(graph.has(file), `${file} is imported but is not in ui/src`);
    reached.add(file);
    for (const next of graph.get(file)) walk(next);
  };
  walk('main.js');
  assert.deepEqual([...graph.keys()].filter((f) => !reached.has(f)), [], 'modules main.js does not reach');
});

test('the page modules import one another without a circle', () => {
  const graph = importGraph(SRC);
  const found = circles(graph);
  assert.deepEqual(found, [], found.map(({ group, circle }) => `import circle among ${group.join(', ')}: ${circle.join(' -> ')}`).join('\n'));
  assert.equal(findCircle(graph), null);
  if (process.env.VTR_PRINT_LAYERS) {
    const byLayer = new Map();
    for (const [file, n] of layers(graph)) byLayer.set(n, [...(byLayer.get(n) ?? []), file]);
    for (const n of [...byLayer.keys()].sort((a, b) => a - b)) console.log(`${n}: ${byLayer.get(n).join(' ')}`);
  }
});
