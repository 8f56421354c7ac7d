import type { ComponentType } from 'react';
import type { Navigator } from './navigation';

export { Navigator, type StackEntry } from './navigation';
export * from './tree';

export type RouteModule = { default?: ComponentType } & Record<string, unknown>;

let current: Navigator | null = null;

/** Makes `router` drive this navigator; the returned call lets go of it again. */
export function attachNavigator(navigator: Navigator): () => void {
  current = navigator;
  return () => {
    if (current === navigator) current = null;
  };
}

/** Module-level access for stores and callbacks outside components. */
export const router = {
  push(path: string): void {
    current?.push(path);
  },
  replace(path: string): void {
    current?.replace(path);
  },
  back(): void {
    current?.back();
  },
  canGoBack(): boolean {
    return current?.canGoBack ?? false;
  },
};

export type Router = typeof router;

/** Turns `import.meta.glob` keys ("/app/(tabs)/_layout.tsx") into route files. */
export function routeFilesFromGlob<T = RouteModule>(modules: Record<string, T>, base = '/app/'): Record<string, T> {
  const out: Record<string, T> = {};
  for (const [key, mod] of Object.entries(modules)) {
    const rel = key.startsWith(base) ? key.slice(base.length) : key.replace(/^\.?\//, '');
    out[rel.replace(/\.(tsx|ts)$/, '')] = mod;
  }
  return out;
}
