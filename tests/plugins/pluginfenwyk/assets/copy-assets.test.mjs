// The manifest copy that packs resource.zip's third-party files: joined in order, folders
// copied whole, and a build that stops on any missing source, naming each.
import { spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, test } from 'node:test';
import assert from 'node:assert/strict';

const SCRIPT = fileURLToPath(new URL('../../../../plugins/pluginfenwyk/assets/copy-assets.mjs', import.meta.url));
const dir = mkdtempSync(join(tmpdir(), 'copy-assets-'));
after(() => rmSync(dir, { recursive: true, force: true }));

function run(manifest) {
  const name = join(dir, `manifest-${Math.random()}.txt`);
  writeFileSync(name, manifest);
  const out = join(dir, `out-${Math.random()}`);
  const result = spawnSync(process.execPath, [SCRIPT, name, out, join(dir, 'node_modules')], { encoding: 'utf8' });
  return { ...result, out };
}

test('sources are joined in order, folders copied, source maps dropped', () => {
  mkdirSync(join(dir, 'pkg/images'), { recursive: true });
  mkdirSync(join(dir, 'node_modules/lib/dist'), { recursive: true });
  writeFileSync(join(dir, 'pkg/a.js'), 'var a = 1;\n//# sourceMappingURL=a.min.map\n');
  writeFileSync(join(dir, 'node_modules/lib/dist/b.js'), 'var b = 2;');
  writeFileSync(join(dir, 'ours.js'), 'var c = 3;');
  writeFileSync(join(dir, 'pkg/images/x.png'), Buffer.from([0x89, 0x50, 0, 1]));
  writeFileSync(join(dir, 'pkg/images/y.gif'), 'GIF89a');
  const { status, stderr, out } = run(`# comment\njs/all.js  libx  ${dir}/pkg/a.js\njs/all.js  npm:lib  dist/b.js\n` +
                                      `js/all.js ours ours.js\nimg/  libx  ${dir}/pkg/images/*\n`);
  assert.equal(status, 0, stderr);
  assert.equal(readFileSync(join(out, 'js/all.js'), 'utf8'), 'var a = 1;\n;\nvar b = 2;\n;\nvar c = 3;\n');
  assert.deepEqual(readdirSync(join(out, 'img')).sort(), ['x.png', 'y.gif']);
  assert.deepEqual([...readFileSync(join(out, 'img/x.png'))], [0x89, 0x50, 0, 1]);
});

test('a missing source stops the build and is named with its package', () => {
  const { status, stderr, out } = run(`js/a.js libjs-gone /nonexistent/a.js\nimg/ libjs-gone2 /nonexistent/images/*\n` +
                                      `js/b.js npm:absent dist/b.js\n`);
  assert.equal(status, 1);
  for (const part of ['/nonexistent/a.js (package libjs-gone)', '/nonexistent/images (package libjs-gone2)', 'absent/dist/b.js (package npm:absent)'])
    assert.ok(stderr.includes(part), stderr);
  assert.throws(() => readdirSync(out), 'nothing is copied');
});
