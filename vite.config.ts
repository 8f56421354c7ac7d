/// <reference types="vitest/config" />
import { readdirSync, statSync } from 'node:fs';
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
// addresses (and serves the router pages from the shell document itself).
function routeManifest(): Plugin {
  return {
    name: 'kalmir-route-manifest',
    apply: 'build',
    generateBundle() {
      this.emitFile({
        type: 'asset',
        fileName: 'routes.json',
        source: JSON.stringify(listRouteFiles()) + '\n',
      });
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
    chunkSizeWarningLimit: 1024,
  },
  test: {
    environment: 'jsdom',
    include: ['tests/page/**/*.test.{ts,tsx}', '{app,stores,services,components,theme,locales}/**/*.test.{ts,tsx}'],
    setupFiles: ['tests/page/setup.ts'],
    restoreMocks: true,
  },
});
