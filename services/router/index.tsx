import { observer } from 'mobx-react-lite';
import {
  createContext,
  useContext,
  useEffect,
  useMemo,
  type ComponentType,
  type CSSProperties,
  type ReactNode,
} from 'react';
import { BarHeight, Spacing, useTheme } from '../../theme';
import { Navigator, type StackEntry } from './navigation';
import { buildRouteTree, type RouteNode, type RouteTree } from './tree';

export { Navigator } from './navigation';
export * from './tree';

export type RouteModule = { default?: ComponentType } & Record<string, unknown>;

interface RouterValue {
  navigator: Navigator;
  modules: Record<string, RouteModule>;
}

const RouterContext = createContext<RouterValue | null>(null);
/** The query parameters of the screen being rendered. */
const ParamsContext = createContext<Record<string, string>>({});

/** The query parameters the current screen was opened with. */
export function useLocalSearchParams(): Record<string, string> {
  return useContext(ParamsContext);
}

/** The directory of the layout being rendered: "" for the root, "(tabs)/(home)" for a tab. */
const LayoutDirContext = createContext<string>('');

let current: Navigator | null = null;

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

export function useRouter(): Router {
  return router;
}

function useRouterValue(): RouterValue {
  const value = useContext(RouterContext);
  if (!value) throw new Error('Router components must be used inside RouterRoot.');
  return value;
}

export function usePathname(): string {
  return useRouterValue().navigator.pathname;
}

/** Turns `import.meta.glob` keys ("/app/(tabs)/_layout.tsx") into route files. */
export function routeFilesFromGlob(modules: Record<string, RouteModule>, base = '/app/'): Record<string, RouteModule> {
  const out: Record<string, RouteModule> = {};
  for (const [key, mod] of Object.entries(modules)) {
    const rel = key.startsWith(base) ? key.slice(base.length) : key.replace(/^\.?\//, '');
    out[rel.replace(/\.(tsx|ts)$/, '')] = mod;
  }
  return out;
}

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
    current = value.navigator;
    const onPop = () => value.navigator.sync(window.location.pathname);
    window.addEventListener('popstate', onPop);
    return () => {
      window.removeEventListener('popstate', onPop);
      if (current === value.navigator) current = null;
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

export interface ScreenOptions {
  title?: string;
  presentation?: 'card' | 'modal';
  headerShown?: boolean;
}

export interface StackProps {
  screens?: Record<string, ScreenOptions>;
  contentStyle?: CSSProperties;
}

const fill: CSSProperties = { position: 'absolute', inset: 0, display: 'flex', flexDirection: 'column', overflow: 'hidden' };

function ScreenOf({ node }: { node: RouteNode }) {
  const { modules } = useRouterValue();
  const Screen = modules[node.file]?.default;
  return Screen ? <Screen /> : null;
}

function layoutFor(modules: Record<string, RouteModule>, dir: string): ComponentType | undefined {
  return modules[dir ? `${dir}/_layout` : '_layout']?.default;
}

/**
 * A stack: at the root it shows the tabs (or the router's own pages); inside a tab it
 * shows that tab's entries, the top one visible, modals drawn above the screen below.
 */
export const Stack = observer(function Stack({ screens = {}, contentStyle }: StackProps) {
  const dir = useContext(LayoutDirContext);
  const { navigator, modules } = useRouterValue();
  const { colors } = useTheme();
  const background: CSSProperties = { background: colors.backgroundPrimary, ...contentStyle };

  if (dir === '') {
    const root = navigator.root;
    let body: ReactNode;
    if (root.kind === 'tabs') {
      const TabsLayout = layoutFor(modules, navigator.tabsDir);
      body = (
        <LayoutDirContext.Provider value={navigator.tabsDir}>{TabsLayout ? <TabsLayout /> : null}</LayoutDirContext.Provider>
      );
    } else if (root.kind === 'route') {
      body = <ScreenOf node={root.node} />;
    } else if (root.kind === 'sitemap') {
      body = <Sitemap tree={navigator.tree} />;
    } else {
      body = <NotFound address={root.address} />;
    }
    return <div style={{ ...fill, ...background }}>{body}</div>;
  }

  const entries = navigator.stackOf(dir);
  const isModal = (e: StackEntry) => screens[e.node.name]?.presentation === 'modal';
  // The deepest card that is still visible: the top entry, or the one below its modals.
  let base = entries.length - 1;
  while (base > 0 && entries[base] && isModal(entries[base] as StackEntry)) base--;
  return (
    <div style={{ ...fill, ...background }}>
      {entries.map((entry, i) => {
        const modal = isModal(entry);
        const visible = i === base || (modal && i > base);
        const style: CSSProperties = modal
          ? {
              ...fill,
              top: Spacing.X10,
              borderTopLeftRadius: Spacing.X5,
              borderTopRightRadius: Spacing.X5,
              boxShadow: `0 -2px 12px ${colors.overlayMedium}`,
              background: colors.backgroundPrimary,
              animation: 'kalmir-modal-in 250ms ease-out',
            }
          : { ...fill, background: colors.backgroundPrimary };
        return (
          <div
            key={entry.key}
            style={{ ...style, display: visible ? 'flex' : 'none' }}
            data-route={entry.node.file}
            data-presentation={modal ? 'modal' : 'card'}
            aria-hidden={visible && i === entries.length - 1 ? undefined : true}
          >
            <ParamsContext.Provider value={entry.params}>
              <ScreenOf node={entry.node} />
            </ParamsContext.Provider>
          </div>
        );
      })}
    </div>
  );
});

export interface TabSpec {
  name: string;
  title: string;
  icon: (props: { color: string; size: number; focused: boolean }) => ReactNode;
}

export const TAB_ICON_SIZE = 24;

function haptic(): void {
  // A light tap where the web view can vibrate; nothing elsewhere.
  if (typeof navigator !== 'undefined' && typeof navigator.vibrate === 'function') navigator.vibrate(40);
}

/** The bottom tab bar and one kept-mounted stack per tab that has been shown. */
export const Tabs = observer(function Tabs({ tabs }: { tabs: TabSpec[] }) {
  const dir = useContext(LayoutDirContext);
  const { navigator, modules } = useRouterValue();
  const { colors } = useTheme();
  const active = navigator.activeTab;
  const bottomInset = Spacing.X2;
  return (
    <div style={{ ...fill, background: colors.backgroundPrimary }}>
      <div style={{ position: 'relative', flex: 1 }}>
        {tabs.map((tab) => {
          const tabDir = `${dir}/${tab.name}`;
          if (navigator.stackOf(tabDir).length === 0) return null;
          const Layout = layoutFor(modules, tabDir);
          const shown = active === tabDir;
          return (
            <div
              key={tab.name}
              data-tab={tab.name}
              style={{ ...fill, display: shown ? 'flex' : 'none', animation: shown ? 'kalmir-tab-shift 200ms ease-out' : undefined }}
            >
              <LayoutDirContext.Provider value={tabDir}>{Layout ? <Layout /> : <Stack />}</LayoutDirContext.Provider>
            </div>
          );
        })}
      </div>
      <nav
        role="tablist"
        style={{
          display: 'flex',
          flexDirection: 'row',
          height: BarHeight.X14 + bottomInset,
          paddingBottom: bottomInset,
          boxSizing: 'border-box',
          background: colors.backgroundPrimary,
          borderTop: `1px solid ${colors.backgroundPrimary}`,
        }}
      >
        {tabs.map((tab) => {
          const tabDir = `${dir}/${tab.name}`;
          const focused = active === tabDir;
          const color = focused ? colors.textPrimary : colors.textTertiary;
          return (
            <button
              key={tab.name}
              type="button"
              role="tab"
              aria-selected={focused}
              aria-label={tab.title}
              title={tab.title}
              onClick={() => {
                haptic();
                navigator.selectTab(tabDir);
              }}
              style={{
                flex: 1,
                display: 'flex',
                alignItems: 'center',
                justifyContent: 'center',
                background: 'transparent',
                border: 'none',
                cursor: 'pointer',
                color,
                padding: 0,
              }}
            >
              {tab.icon({ color, size: TAB_ICON_SIZE, focused })}
            </button>
          );
        })}
      </nav>
    </div>
  );
});

function RouterPage({ title, children }: { title: string; children?: ReactNode }) {
  const { colors } = useTheme();
  return (
    <div style={{ ...fill, padding: Spacing.X16, gap: Spacing.X8, color: colors.textPrimary, fontFamily: 'Inter-Regular', overflowY: 'auto' }}>
      <h1 style={{ margin: 0, fontFamily: 'Inter-Bold', fontSize: 24 }}>{title}</h1>
      {children}
    </div>
  );
}

export function NotFound({ address }: { address: string }) {
  const { colors } = useTheme();
  return (
    <RouterPage title="Unmatched Route">
      <span style={{ color: colors.textSecondary }}>Page could not be found.</span>
      <code style={{ color: colors.textSecondary, userSelect: 'text' }}>{address}</code>
      <a href="/" onClick={(e) => { e.preventDefault(); router.replace('/'); }} style={{ color: colors.primary }}>
        Go back
      </a>
    </RouterPage>
  );
}

export function Sitemap({ tree }: { tree: RouteTree }) {
  const { colors } = useTheme();
  return (
    <RouterPage title="Sitemap">
      <ul style={{ listStyle: 'none', margin: 0, padding: 0, display: 'flex', flexDirection: 'column', gap: Spacing.X4 }}>
        {tree.routes.map((r) => (
          <li key={r.file}>
            <a href={r.path} onClick={(e) => { e.preventDefault(); router.push(r.path); }} style={{ color: colors.primary }}>
              {r.path}
            </a>{' '}
            <span style={{ color: colors.textTertiary }}>{r.file}</span>
          </li>
        ))}
      </ul>
    </RouterPage>
  );
}
