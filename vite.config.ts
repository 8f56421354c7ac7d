/// <reference types="vitest/config" />
import { createHash } from 'node:crypto';
import { readdirSync, statSync } from 'node:fs';
import { join, relative, resolve, sep } from 'node:path';
import react from '@vitejs/plugin-react';
import { defineConfig, loadEnv, type Plugin, type Rolldown } from 'vite';
import { buildRouteTree, embeddedRouteKeys } from './services/router/tree';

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

// dist/routes.json: every address the shell serves its document under, as the native asset
// generator embeds them (it adds the router pages itself).
function routeManifest(): Plugin {
  return {
    name: 'kalmir-route-manifest',
    apply: 'build',
    generateBundle() {
      const keys = embeddedRouteKeys(buildRouteTree(listRouteFiles())).filter((key) => {
        if (!key.includes('[')) return true;
        this.warn(`dynamic route ${key} gets no key`);
        return false;
      });
      this.emitFile({
        type: 'asset',
        fileName: 'routes.json',
        source: JSON.stringify(keys.sort()) + '\n',
      });
    },
  };
}

const LOOPBACK_HOSTS = new Set(['127.0.0.1', 'localhost', '[::1]']);

/** Why an address may not be built into the page, or null when it may. */
export function originProblem(name: string, value: string): string | null {
  let url: URL;
  try {
    url = new URL(value);
  } catch {
    return `${name} is not a valid URL: "${value}"`;
  }
  if (url.protocol === 'https:') return null;
  if (url.protocol === 'http:' && (LOOPBACK_HOSTS.has(url.hostname) || /^127\.\d+\.\d+\.\d+$/.test(url.hostname)))
    return null;
  return `${name} must use https (plain http is allowed for loopback only): "${value}"`;
}

// The built page must not talk plain HTTP to anything but loopback.
function originCheck(): Plugin {
  return {
    name: 'kalmir-origin-check',
    apply: 'build',
    configResolved(config) {
      const env = { ...loadEnv(config.mode, config.envDir || root, 'VITE_'), ...process.env };
      const checks: [string, string][] = [
        ['VITE_WEBSITE_URL', (env.VITE_WEBSITE_URL ?? '').trim() || 'http://127.0.0.1:8787'],
        ['VITE_GEOIP_ENDPOINT', (env.VITE_GEOIP_ENDPOINT ?? '').trim() || 'http://127.0.0.1:8787/geoip'],
      ];
      const problems = checks.map(([n, v]) => originProblem(n, v)).filter((p): p is string => p !== null);
      if (problems.length) throw new Error(`Refusing to build the page: ${problems.join('; ')}`);
    },
  };
}

// The built page's Content-Security-Policy: it runs only its own scripts (and the inline
// ones of its document, by hash), loads nothing from elsewhere and shows no frames. It talks
// to the native side only through the shell's bridge; the error tracker's server, when the
// build names one, is the one remote address it may send to.
export function contentSecurityPolicy(html: string, sentryDsn = ''): string {
  const hashes = [...html.matchAll(/<script(?![^>]*\ssrc=)[^>]*>([\s\S]*?)<\/script>/g)].map(
    (m) =>
      `'sha256-${createHash('sha256')
        .update(m[1] ?? '')
        .digest('base64')}'`,
  );
  let tracker = '';
  try {
    if (sentryDsn) tracker = ' ' + new URL(sentryDsn).origin;
  } catch {
    tracker = '';
  }
  return [
    "default-src 'none'",
    `script-src 'self' ${hashes.join(' ')}`.trim(),
    "style-src 'self' 'unsafe-inline'",
    "img-src 'self' data: blob:",
    "font-src 'self' data:",
    `connect-src 'self'${tracker}`,
    "frame-src 'none'",
    "child-src 'none'",
    "worker-src 'none'",
    "object-src 'none'",
    "base-uri 'none'",
    "form-action 'none'",
  ].join('; ');
}

function securityPolicy(): Plugin {
  let dsn = '';
  return {
    name: 'kalmir-content-security-policy',
    apply: 'build',
    configResolved(config) {
      const env = { ...loadEnv(config.mode, config.envDir || root, 'VITE_'), ...process.env };
      dsn = (env.VITE_SENTRY_DSN ?? '').trim();
    },
    transformIndexHtml: {
      order: 'post',
      handler(html) {
        const meta = `<meta http-equiv="Content-Security-Policy" content="${contentSecurityPolicy(html, dsn)}" />`;
        return html.replace(/<head>/, `<head>\n    ${meta}`);
      },
    },
  };
}

/**
 * One chunk for everything the page's entry reaches by static imports, so its start loads
 * one script; what only lazily loaded screens use goes with them. Without it the bundler
 * cuts the shared code into a dozen small chunks, each a request of its own at start.
 */
export function firstScriptChunk(name = 'index'): Rolldown.CodeSplittingGroup {
  const seen: string[] = [];
  let initial: Set<string> | null = null;
  return {
    name: (id, ctx) => {
      if (!initial) {
        initial = new Set();
        const todo = seen.filter((m) => ctx.getModuleInfo(m)?.isEntry);
        while (todo.length) {
          const m = todo.pop() as string;
          if (initial.has(m)) continue;
          initial.add(m);
          todo.push(...(ctx.getModuleInfo(m)?.importedIds ?? []));
        }
      }
      return initial.has(id) ? name : null;
    },
    test: (id) => {
      seen.push(id);
      return true;
    },
  };
}

export default defineConfig({
  base: '/',
  publicDir: 'assets/public',
  plugins: [originCheck(), react(), routeManifest(), securityPolicy()],
  // The error reporter's own debug logging and its tracing code (the page records no spans)
  // are left out of the bundle.
  define: {
    __SENTRY_DEBUG__: 'false',
    __SENTRY_TRACING__: 'false',
  },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    target: 'es2022',
    reportCompressedSize: false,
    chunkSizeWarningLimit: 1024,
    rolldownOptions: {
      output: {
        // Escaped to ASCII: one character beyond Latin-1 anywhere in a script (a country
        // library's diacritics table had some) makes the web view hold and parse the whole
        // script as UTF-16, which is slower to parse at start.
        charset: 'ascii',
        codeSplitting: { groups: [firstScriptChunk()] },
      },
    },
  },
  test: {
    environment: 'jsdom',
    include: ['tests/page/**/*.test.{ts,tsx}', '{app,stores,services,components,theme,locales}/**/*.test.{ts,tsx}'],
    setupFiles: ['tests/page/setup.ts'],
    restoreMocks: true,
  },
});
