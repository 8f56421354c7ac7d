import { createContext, useContext, type ComponentType, type CSSProperties } from 'react';
import { router, type Navigator, type RouteModule, type Router } from '../../services/router';

export interface RouterValue {
  navigator: Navigator;
  modules: Record<string, RouteModule>;
}

export const RouterContext = createContext<RouterValue | null>(null);
/** The query parameters of the screen being rendered. */
export const ParamsContext = createContext<Record<string, string>>({});
/** The directory of the layout being rendered: "" for the root, "(tabs)/(home)" for a tab. */
export const LayoutDirContext = createContext<string>('');

export function useRouterValue(): RouterValue {
  const value = useContext(RouterContext);
  if (!value) throw new Error('Router components must be used inside RouterRoot.');
  return value;
}

/** The query parameters the current screen was opened with. */
export function useLocalSearchParams(): Record<string, string> {
  return useContext(ParamsContext);
}

export function useRouter(): Router {
  return router;
}

export function usePathname(): string {
  return useRouterValue().navigator.pathname;
}

export function layoutFor(modules: Record<string, RouteModule>, dir: string): ComponentType | undefined {
  return modules[dir ? `${dir}/_layout` : '_layout']?.default;
}

export const fill: CSSProperties = {
  position: 'absolute',
  inset: 0,
  display: 'flex',
  flexDirection: 'column',
  overflow: 'hidden',
};
