/// <reference types="vitest/config" />
import { copyFileSync, readdirSync, statSync } from 'node:fs';
import { join, relative, resolve, sep } from 'node:path';
import react from '@vitejs/plugin-react';
import { defineConfig, type Plugin } from 'vite';

const root = import.meta.dirname;
const appDir = resolve(root, 'app');
const ROUTE_FILE = /\.(tsx|ts)$/;
const NOT_ROUTE = /\.test\.(tsx|ts)$/;

// Route files as paths without extension, e.g. "(tabs)/(home)/index".
export function listRouteFiles(dir = appDir): string[] {
  const out: string[] = [];
  const walk = (d: string) => {
    for (const name of readdirSync(d).sort()) {
      const full = join(d, name);
      if (statSync(full).isDirectory()) walk(full);
      else if (ROUTE_FILE.test(name) && !NOT_ROUTE.test(name)) {
        out.push(relative(dir, full).split(sep).join('/').replace(ROUTE_FILE, ''));
      }
    }
  };
  walk(dir);
  return out;
}

// The native asset generator reads dist/routes.json to give every route file its
// addresses; the router pages share the shell document.
function routeManifest(): Plugin {
  let outDir = resolve(root, 'dist');
  return {
    name: 'kalmir-route-manifest',
    apply: 'build',
    configResolved(config) {
      outDir = resolve(config.root, config.build.outDir);
    },
    generateBundle() {
      this.emitFile({
        type: 'asset',
        fileName: 'routes.json',
        source: JSON.stringify(listRouteFiles()) + '\n',
      });
    },
    closeBundle() {
      const shell = join(outDir, 'index.html');
      copyFileSync(shell, join(outDir, '_sitemap.html'));
      copyFileSync(shell, join(outDir, '+not-found.html'));
    },
  };
}

export default defineConfig({
  base: '/',
  publicDir: 'assets/public',
  plugins: [react(), routeManifest()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    target: 'es2022',
    reportCompressedSize: false,
  },
  test: {
    environment: 'jsdom',
    include: ['tests/page/**/*.test.{ts,tsx}', '{app,stores,services,components,theme,locales}/**/*.test.{ts,tsx}'],
    setupFiles: ['tests/page/setup.ts'],
    restoreMocks: true,
  },
});
