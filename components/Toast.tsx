import { observer } from 'mobx-react-lite';
import { useEffect, useRef, type CSSProperties } from 'react';
import { createPortal } from 'react-dom';
import { PlatformInfos } from '../services/platform';
import type { ToastEntry, ToastStore } from '../stores/ToastStore';
import { BarHeight, Spacing, useTheme, type ColorRoles } from '../theme';

export const LONG_PRESS_MS = 500;

const BAR_COLORS: Record<string, string> = { error: 'red', warn: 'yellow', success: 'green' };

function barColor(type: string | undefined, colors: ColorRoles): string | null {
  if (!type) return null;
  return BAR_COLORS[type] ?? colors.textPrimary;
}

export interface ToastManagerProps {
  /** The root store's toasts; none until the root store is made. */
  store: ToastStore | null;
  isLandscape?: boolean;
}

/** Draws the toasts of `store`; exactly one is mounted. */
export const ToastManager = observer(function ToastManager({ store, isLandscape = true }: ToastManagerProps) {
  const { colors } = useTheme();
  useEffect(() => store?.attachView(), [store]);

  if (!store || store.entries.length === 0) return null;

  const stack: CSSProperties = {
    position: 'fixed',
    left: 20,
    right: 20,
    bottom: isLandscape ? 20 : 120,
    marginBottom: BarHeight.X12,
    zIndex: 2147483647,
    display: 'flex',
    flexDirection: 'column',
    alignItems: 'center',
    pointerEvents: 'none',
  };

  const view = (
    <div style={stack} data-testid="toast-stack">
      {store.entries.map((entry) => (
        <ToastBox key={entry.key} entry={entry} colors={colors} onLongPress={(key) => store.stop(key)} />
      ))}
    </div>
  );
  // Drawn into the body so no page layout clips it.
  return PlatformInfos.isWeb ? createPortal(view, document.body) : view;
});

function ToastBox({
  entry,
  colors,
  onLongPress,
}: {
  entry: ToastEntry;
  colors: ColorRoles;
  onLongPress: (key: string) => void;
}) {
  const pressTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const cancelPress = () => {
    if (pressTimer.current) clearTimeout(pressTimer.current);
    pressTimer.current = null;
  };
  useEffect(() => cancelPress, []);
  const bar = barColor(entry.type, colors);
  const box: CSSProperties = {
    pointerEvents: 'auto',
    borderRadius: Spacing.X3,
    marginBottom: Spacing.X2,
    padding: `${Spacing.X2}px ${Spacing.X3}px`,
    minWidth: '60%',
    maxWidth: '90%',
    display: 'flex',
    flexDirection: 'row',
    alignItems: 'center',
    justifyContent: 'center',
    boxShadow: `0 3px 5px color-mix(in srgb, ${colors.backgroundTertiary} 15%, transparent)`,
    background: entry.timer ? colors.backgroundTertiary : colors.backgroundSecondary,
    boxSizing: 'border-box',
  };
  return (
    <div
      style={box}
      data-testid="toast"
      data-stopped={entry.timer ? undefined : 'true'}
      onPointerDown={() => {
        cancelPress();
        pressTimer.current = setTimeout(() => onLongPress(entry.key), LONG_PRESS_MS);
      }}
      onPointerUp={cancelPress}
      onPointerLeave={cancelPress}
      onPointerCancel={cancelPress}
    >
      {bar && (
        <div style={{ width: 5, alignSelf: 'stretch', background: bar, marginRight: Spacing.X3, borderRadius: 2 }} />
      )}
      <span
        role="alert"
        aria-live="assertive"
        lang={entry.lang}
        style={{ color: colors.textPrimary, fontFamily: 'Inter-Regular', flex: 1 }}
      >
        {entry.title !== '' && <span style={{ color: colors.textSecondary }}>{`${entry.title}: `}</span>}
        {entry.text}
        {entry.n > 0 && <span style={{ color: colors.textTertiary }}>{` [${entry.n + 1}]`}</span>}
      </span>
    </div>
  );
}
