import { observer } from 'mobx-react-lite';
import { Suspense, useContext, useEffect, useLayoutEffect, useRef, type CSSProperties, type ReactNode } from 'react';
import type { RouteNode, StackEntry } from '../../services/router';
import { useTheme } from '../../theme';
import { useModalLayer } from '../modalLayer';
import { fill, LayoutDirContext, layoutFor, ParamsContext, useRouterValue } from './context';
import { NotFound, Sitemap } from './RouterPages';

export interface ScreenOptions {
  title?: string;
  presentation?: 'card' | 'modal';
  headerShown?: boolean;
  /**
   * The language of all the screen's texts where it is not the page's. It marks the screen's
   * own container, which the web engine exposes: text in an element it does not expose is
   * told in the language of the nearest one it does.
   */
  lang?: string;
}

export interface StackProps {
  screens?: Record<string, ScreenOptions>;
  contentStyle?: CSSProperties;
}

/** Tells a benchmark's probe, when there is one, that a tab's first screen has rendered. */
function markScreenShown(): void {
  window.__VELTO_BENCH__?.screenShown();
}

function ScreenShownMark() {
  useEffect(markScreenShown, []);
  return null;
}

/** A route's screen; one whose code is still loading shows nothing meanwhile. */
function ScreenOf({ node, inTab = false }: { node: RouteNode; inTab?: boolean }) {
  const { modules } = useRouterValue();
  const Screen = modules[node.file]?.default;
  if (!Screen) return null;
  return (
    <Suspense fallback={null}>
      <Screen />
      {inTab ? <ScreenShownMark /> : null}
    </Suspense>
  );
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
        <LayoutDirContext.Provider value={navigator.tabsDir}>
          <Suspense fallback={null}>{TabsLayout ? <TabsLayout /> : null}</Suspense>
        </LayoutDirContext.Provider>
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

  return <TabStack dir={dir} screens={screens} background={background} />;
});

const TabStack = observer(function TabStack({
  dir,
  screens,
  background,
}: {
  dir: string;
  screens: Record<string, ScreenOptions>;
  background: CSSProperties;
}) {
  const { navigator } = useRouterValue();
  const { colors } = useTheme();
  const entries = navigator.stackOf(dir);
  const isModal = (e: StackEntry) => screens[e.node.name]?.presentation === 'modal';
  // The deepest card that is still visible: the top entry, or the one below its modals.
  let base = entries.length - 1;
  while (base > 0 && entries[base] && isModal(entries[base] as StackEntry)) base--;

  const top = entries[entries.length - 1];
  const shown = navigator.activeTab === dir;
  // Escape leaves a screen opened above the tab's first one, as its back button does.
  useModalLayer(shown && entries.length > 1, () => navigator.back());
  useScreenFocus(top?.key ?? null, shown);

  return (
    <div style={{ ...fill, ...background }}>
      {entries.map((entry, i) => {
        const modal = isModal(entry);
        const visible = i === base || (modal && i > base);
        const isTop = i === entries.length - 1;
        // A modal covers the whole of what it stands on, header included.
        const style: CSSProperties = modal
          ? { ...fill, background: colors.backgroundPrimary, animation: 'kalmir-modal-in 250ms ease-out' }
          : { ...fill, background: colors.backgroundPrimary };
        return (
          <div
            key={entry.key}
            style={{ ...style, display: visible ? 'flex' : 'none' }}
            data-route={entry.node.file}
            data-presentation={modal ? 'modal' : 'card'}
            data-stack-entry={entry.key}
            lang={screens[entry.node.name]?.lang}
            tabIndex={-1}
            aria-hidden={visible && isTop ? undefined : true}
            inert={!isTop}
          >
            <ParamsContext.Provider value={entry.params}>
              <ScreenOf node={entry.node} inTab />
            </ParamsContext.Provider>
          </div>
        );
      })}
    </div>
  );
});

/**
 * Focus follows the top screen of a shown stack: a screen opened from the keyboard takes
 * it, and going back returns it to the control that opened the screen.
 */
function useScreenFocus(topKey: number | null, shown: boolean): void {
  const openers = useRef(new Map<number, HTMLElement>());
  const last = useRef<number | null>(null);
  useLayoutEffect(() => {
    const before = last.current;
    last.current = topKey;
    if (!shown || topKey === null || before === null || before === topKey) return;
    const entryOf = (key: number) => document.querySelector<HTMLElement>(`[data-stack-entry="${key}"]`);
    const active = document.activeElement as HTMLElement | null;
    const opened = openers.current.get(topKey);
    if (opened) {
      // Back to a screen below: the control it was left from.
      openers.current.delete(topKey);
      if (opened.isConnected) opened.focus({ preventScroll: true });
      return;
    }
    const from = entryOf(before);
    if (active && from?.contains(active)) openers.current.set(before, active);
    const to = entryOf(topKey);
    // A screen that focuses a field of its own when it opens keeps that.
    if (to && !to.contains(document.activeElement)) to.focus({ preventScroll: true });
  }, [topKey, shown]);
}
