// The router's views; the routing itself (tree, navigation, `router`) is in services/router.
export { useLocalSearchParams, usePathname, useRouter } from './context';
export { Redirect, RouterRoot, type RouterRootProps } from './RouterRoot';
export { NotFound, Sitemap } from './RouterPages';
export { Stack, type ScreenOptions, type StackProps } from './Stack';
export { TAB_ICON_SIZE, Tabs, type TabSpec } from './Tabs';
export { lazyRouteModules } from './lazy';
