#!/usr/bin/env node
// Opens the built page (dist/) in a plain headless Chromium on loopback and saves the
// three tabs (and a modal) in light and dark to artifacts/page/*.png for review. Fails on page errors
// or when a tab does not show. Run `npm run build` first; `npm run test:e2e`.
import { createServer } from 'node:http';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { extname, join, normalize } from 'node:path';
import { chromium } from 'playwright-core';

const root = new URL('../../', import.meta.url).pathname;
const dist = join(root, 'dist');
const out = join(root, 'artifacts', 'page');
const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.json': 'application/json',
  '.woff2': 'font/woff2',
  '.ico': 'image/x-icon',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
};

if (!existsSync(join(dist, 'index.html'))) {
  console.error('e2e-page: dist/index.html missing; run `npm run build` first');
  process.exit(2);
}

// Like the program's asset server: files by path, the shell document for every route.
const server = createServer((req, res) => {
  const path = normalize(decodeURIComponent(new URL(req.url ?? '/', 'http://x').pathname)).replace(/^(\.\.[/\\])+/, '');
  let file = join(dist, path);
  if (!file.startsWith(dist) || !existsSync(file) || statSync(file).isDirectory()) file = join(dist, 'index.html');
  res.writeHead(200, { 'content-type': TYPES[extname(file)] ?? 'application/octet-stream' });
  res.end(readFileSync(file));
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const base = `http://127.0.0.1:${server.address().port}`;

const userDataDir = mkdtempSync(join(tmpdir(), 'kalmir-e2e-'));
const context = await chromium.launchPersistentContext(userDataDir, {
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: [
    '--headless',
    '--no-sandbox',
    '--disable-gpu',
    '--disable-quic',
    '--no-first-run',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
  ],
  viewport: { width: 500, height: 900 },
});

const failures = [];
try {
  mkdirSync(out, { recursive: true });
  for (const scheme of ['light', 'dark']) {
    const page = context.pages()[0] ?? (await context.newPage());
    await page.emulateMedia({ colorScheme: scheme });
    const errors = [];
    page.on('pageerror', (e) => errors.push(String(e)));
    await page.goto(`${base}/`);
    await page.waitForSelector('[role=tablist]', { timeout: 15000 });
    for (const [tab, label] of [
      ['home', 'Home'],
      ['account', 'Account'],
      ['settings', 'Settings'],
    ]) {
      await page.click(`[role=tab][aria-label="${label}"]`);
      await page.waitForSelector(`[role=tab][aria-label="${label}"][aria-selected=true]`);
      await page.waitForTimeout(300); // let the tab's shift animation finish
      const file = join(out, `${tab}-${scheme}.png`);
      await page.screenshot({ path: file });
      console.log(`e2e-page: saved ${file}`);
    }
    const fontsOk = await page.evaluate(
      () => document.fonts.check('16px "Inter-Regular"') && document.fonts.check('16px "SpaceMono"'),
    );
    if (!fontsOk) failures.push(`${scheme}: fonts not loaded`);
    const path = await page.evaluate(() => location.pathname);
    if (path !== '/(tabs)/(settings)/index') failures.push(`${scheme}: address ${path} after the settings tab`);
    // A direct load of a route address shows that screen.
    await page.goto(`${base}/diagnostics`);
    await page.waitForSelector('[data-route="(tabs)/(settings)/diagnostics"]', { timeout: 15000 });
    await page.waitForTimeout(400);
    await page.screenshot({ path: join(out, `diagnostics-modal-${scheme}.png`) });
    for (const name of ['help', 'about']) {
      await page.goto(`${base}/${name}`);
      await page.waitForSelector(`[data-route="(tabs)/(settings)/${name}"]`, { timeout: 15000 });
      await page.waitForTimeout(400);
      await page.screenshot({ path: join(out, `${name}-${scheme}.png`) });
    }
    failures.push(...errors.map((e) => `${scheme}: ${e}`));
    page.removeAllListeners('pageerror');
  }
} finally {
  await context.close();
  server.close();
  rmSync(userDataDir, { recursive: true, force: true });
}

if (failures.length) {
  console.error(`e2e-page: ${failures.length} failed\n${failures.join('\n')}`);
  process.exit(1);
}
console.log('e2e-page: 8 screenshots, 0 failed');
