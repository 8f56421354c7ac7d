import { lazy, type ComponentType } from 'react';
import type { RouteModule } from '../../services/router';

const Nothing: ComponentType = () => null;

/**
 * Route modules that load when first rendered: each one's default export becomes a lazy
 * component, so its code stays out of the page's first script until its screen is opened.
 * Rendered below a Suspense boundary (the router's stacks and tabs have one).
 */
export function lazyRouteModules(loaders: Record<string, () => Promise<RouteModule>>): Record<string, RouteModule> {
  const out: Record<string, RouteModule> = {};
  for (const [file, load] of Object.entries(loaders)) {
    out[file] = { default: lazy(async () => ({ default: (await load()).default ?? Nothing })) };
  }
  return out;
}
