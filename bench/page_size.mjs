#!/usr/bin/env node
// Brotli size of everything the page build wrote to dist/, beside the size of the
// original page's script bundle alone. Run after `npm run build`: `npm run bench:size`.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import { brotliCompressSync, constants } from 'node:zlib';

const ORIGINAL_BUNDLE_BROTLI = 954_835;
const BUDGET = 250_000;
const dist = new URL('../dist/', import.meta.url).pathname;

function files(dir) {
  return readdirSync(dir).flatMap((name) => {
    const full = join(dir, name);
    return statSync(full).isDirectory() ? files(full) : [full];
  });
}

let all;
try {
  all = files(dist);
} catch {
  console.error('dist/ not found: run `npm run build` first');
  process.exit(2);
}

let raw = 0;
let compressed = 0;
const rows = [];
for (const file of all) {
  const data = readFileSync(file);
  const br = brotliCompressSync(data, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length;
  raw += data.length;
  compressed += br;
  rows.push([relative(dist, file), data.length, br]);
}
rows.sort((a, b) => b[2] - a[2]);
for (const [name, size, br] of rows) console.log(`${String(br).padStart(9)}  ${String(size).padStart(9)}  ${name}`);
console.log(`dist/ brotli total: ${compressed} bytes (${raw} raw, ${all.length} files)`);
console.log(`original bundle brotli: ${ORIGINAL_BUNDLE_BROTLI} bytes`);
console.log(
  `budget: ${BUDGET} bytes -> ${compressed <= BUDGET ? 'within' : 'OVER'} (${((compressed / BUDGET) * 100).toFixed(1)}%)`,
);
process.exit(compressed <= BUDGET ? 0 : 1);
