// Copies the files that manifest.txt names into the folder resource.zip is packed from:
// node copy-assets.mjs <manifest> <folder> <node_modules>. Sources missing on this machine are
// all named, and the build stops.
import { existsSync, mkdirSync, readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';

const [manifest, out, nodeModules] = process.argv.slice(2);
if (!manifest || !out || !nodeModules) {
  console.error('usage: node copy-assets.mjs <manifest> <folder> <node_modules>');
  process.exit(2);
}

const entries = new Map();
const missing = [];

function sourcePath(pkg, file) {
  if (pkg === 'ours') return join(dirname(manifest), file);
  if (pkg.startsWith('npm:')) return join(nodeModules, pkg.slice(4), file);
  return file;
}

function add(entry, pkg, path) {
  if (!existsSync(path) || !statSync(path).isFile()) {
    missing.push(`${entry}: ${path} (package ${pkg})`);
    return;
  }
  if (!entries.has(entry)) entries.set(entry, []);
  entries.get(entry).push(path);
}

readFileSync(manifest, 'utf8').split('\n').forEach((line, n) => {
  const text = line.trim();
  if (!text || text.startsWith('#')) return;
  const fields = text.split(/\s+/);
  if (fields.length !== 3) throw new Error(`${manifest}:${n + 1}: expected entry, package and file`);
  const [entry, pkg, file] = fields;
  const path = sourcePath(pkg, file);
  if (!file.endsWith('/*')) {
    add(entry, pkg, path);
    return;
  }
  const folder = path.slice(0, -2);
  if (!entry.endsWith('/') || !existsSync(folder) || !statSync(folder).isDirectory()) {
    missing.push(`${entry}: ${folder} (package ${pkg})`);
    return;
  }
  for (const name of readdirSync(folder).sort()) if (statSync(join(folder, name)).isFile()) add(entry + name, pkg, join(folder, name));
});

if (missing.length) {
  console.error('resource.zip cannot be packed; missing (scripts/install.sh installs them):\n  ' + missing.join('\n  '));
  process.exit(1);
}

const isText = (entry) => /\.(js|css)$/.test(entry);
for (const [entry, sources] of entries) {
  const target = join(out, entry);
  mkdirSync(dirname(target), { recursive: true });
  if (!isText(entry)) {
    if (sources.length !== 1) throw new Error(`${entry}: only scripts and style sheets can be joined`);
    writeFileSync(target, readFileSync(sources[0]));
    continue;
  }
  // A source map is named by the file it belongs to, and is not served.
  const parts = sources.map((s) => readFileSync(s, 'utf8').replace(/^\/[/*][#@] sourceMappingURL=.*$/gm, '').trimEnd());
  writeFileSync(target, parts.join('\n;\n') + '\n');
}
