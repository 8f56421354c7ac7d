import { useEffect, useMemo } from 'react';
import { attachNavigator, buildRouteTree, Navigator, type RouteModule, type RouteTree } from '../../services/router';
import { LayoutDirContext, RouterContext, useRouterValue, type RouterValue } from './context';
import { Stack } from './Stack';

export interface RouterRootProps {
  modules: Record<string, RouteModule>;
  groupOrder?: string[];
  initialAddress?: string;
  useHistory?: boolean;
}

/** Builds the tree, opens the address the page was loaded at and renders the root layout. */
export function RouterRoot({ modules, groupOrder, initialAddress, useHistory = true }: RouterRootProps) {
  const value = useMemo<RouterValue>(() => {
    const tree: RouteTree = buildRouteTree(Object.keys(modules), groupOrder);
    const navigator = new Navigator(tree, { history: useHistory ? window.history : null });
    navigator.start(initialAddress ?? window.location.pathname + window.location.search);
    if (useHistory) window.history.replaceState(null, '', navigator.historyAddress);
    return { navigator, modules };
  }, [modules, groupOrder, initialAddress, useHistory]);

  useEffect(() => {
    const detach = attachNavigator(value.navigator);
    const onPop = () => value.navigator.sync(window.location.pathname);
    window.addEventListener('popstate', onPop);
    return () => {
      window.removeEventListener('popstate', onPop);
      detach();
    };
  }, [value]);

  const Layout = modules['_layout']?.default;
  return (
    <RouterContext.Provider value={value}>
      <LayoutDirContext.Provider value="">{Layout ? <Layout /> : <Stack />}</LayoutDirContext.Provider>
    </RouterContext.Provider>
  );
}

export function Redirect({ href }: { href: string }) {
  const { navigator } = useRouterValue();
  useEffect(() => {
    navigator.replace(href);
  }, [navigator, href]);
  return null;
}
