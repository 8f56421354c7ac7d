import { observer } from 'mobx-react-lite';
import { Suspense, useContext, useEffect, type CSSProperties, type ReactNode } from 'react';
import type { RouteNode, StackEntry } from '../../services/router';
import { Spacing, useTheme } from '../../theme';
import { fill, LayoutDirContext, layoutFor, ParamsContext, useRouterValue } from './context';
import { NotFound, Sitemap } from './RouterPages';

export interface ScreenOptions {
  title?: string;
  presentation?: 'card' | 'modal';
  headerShown?: boolean;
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
              <ScreenOf node={entry.node} inTab />
            </ParamsContext.Provider>
          </div>
        );
      })}
    </div>
  );
});
