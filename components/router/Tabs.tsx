import { observer } from 'mobx-react-lite';
import { Suspense, useContext, type ReactNode } from 'react';
import { FIXED_TEXT_LANG } from '../../locales';
import { BarHeight, Spacing, useTheme } from '../../theme';
import { fill, LayoutDirContext, layoutFor, useRouterValue } from './context';
import { Stack } from './Stack';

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
              style={{
                ...fill,
                display: shown ? 'flex' : 'none',
                animation: shown ? 'kalmir-tab-shift 200ms ease-out' : undefined,
              }}
            >
              <LayoutDirContext.Provider value={tabDir}>
                <Suspense fallback={null}>{Layout ? <Layout /> : <Stack />}</Suspense>
              </LayoutDirContext.Provider>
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
              // The tabs' titles are fixed English texts.
              lang={FIXED_TEXT_LANG}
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
