import { useCallback, useEffect, useRef, useState, type CSSProperties } from 'react';
import { createPortal } from 'react-dom';
import { PlatformInfos } from '../services/platform';
import { BarHeight, Spacing, useTheme, type ColorRoles } from '../theme';

export type ToastType = 'error' | 'info' | 'warn' | 'success';

export interface ToastRequest {
  title: string;
  text: string;
  type?: ToastType | string;
  duration?: number;
}

export interface ToastEntry {
  n: number;
  key: string;
  title: string;
  text: string;
  type?: string;
  timer: ReturnType<typeof setTimeout> | null;
}

export const TOAST_DURATION_MS = 5000;
export const LONG_PRESS_MS = 500;

interface ToastInstance {
  show(request: ToastRequest): void;
}

let instance: ToastInstance | null = null;

export const Toast = {
  show(request: ToastRequest): void {
    if (!instance) {
      console.warn('Toast instance not initialized. Create the ToastManager first.');
      return;
    }
    instance.show(request);
  },
};

/** Test hook. */
export function hasToastInstance(): boolean {
  return instance !== null;
}

const BAR_COLORS: Record<string, string> = { error: 'red', warn: 'yellow', success: 'green' };

function barColor(type: string | undefined, colors: ColorRoles): string | null {
  if (!type) return null;
  return BAR_COLORS[type] ?? colors.textPrimary;
}

let lastKey = 0;
// Keys are creation times; two toasts in one millisecond still need distinct keys.
function nextKey(): string {
  const now = Date.now();
  lastKey = now > lastKey ? now : lastKey + 1;
  return String(lastKey);
}

export function ToastManager({ isLandscape = true }: { isLandscape?: boolean }) {
  const [entries, setEntries] = useState<ToastEntry[]>([]);
  const entriesRef = useRef<ToastEntry[]>([]);
  const { colors } = useTheme();

  const commit = useCallback((next: ToastEntry[]) => {
    entriesRef.current = next;
    setEntries(next);
  }, []);

  const remove = useCallback(
    (key: string) => commit(entriesRef.current.filter((e) => e.key !== key)),
    [commit],
  );

  const show = useCallback(
    (request: ToastRequest) => {
      const entry: ToastEntry = {
        n: 0,
        key: nextKey(),
        title: request.title ?? '',
        text: request.text,
        type: request.type,
        timer: null,
      };
      let list = entriesRef.current;
      const same = list.find((e) => e.title === entry.title && e.text === entry.text && e.type === entry.type);
      if (same) {
        entry.n = same.n + 1;
        if (same.timer) clearTimeout(same.timer);
        list = list.filter((e) => e !== same);
      }
      entry.timer = setTimeout(() => remove(entry.key), request.duration ?? TOAST_DURATION_MS);
      commit([...list, entry]);
    },
    [commit, remove],
  );

  const stop = useCallback(
    (key: string) => {
      commit(
        entriesRef.current.map((e) => {
          if (e.key !== key || !e.timer) return e;
          clearTimeout(e.timer);
          return { ...e, timer: null };
        }),
      );
    },
    [commit],
  );

  useEffect(() => {
    const self: ToastInstance = { show };
    if (instance) console.warn('Toast instance already exists. This should not happen.');
    instance = self;
    return () => {
      if (instance === self) instance = null;
      for (const e of entriesRef.current) if (e.timer) clearTimeout(e.timer);
    };
  }, [show]);

  if (entries.length === 0) return null;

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
      {entries.map((entry) => (
        <ToastBox key={entry.key} entry={entry} colors={colors} onLongPress={stop} />
      ))}
    </div>
  );
  // Drawn into the body so no page layout clips it.
  return PlatformInfos.isWeb ? createPortal(view, document.body) : view;
}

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
      {bar && <div style={{ width: 5, alignSelf: 'stretch', background: bar, marginRight: Spacing.X3, borderRadius: 2 }} />}
      <span
        role="alert"
        aria-live="assertive"
        style={{ color: colors.textPrimary, fontFamily: 'Inter-Regular', flex: 1 }}
      >
        {entry.title !== '' && (
          <span style={{ color: colors.textSecondary }}>{`${entry.title}: `}</span>
        )}
        {entry.text}
        {entry.n > 0 && <span style={{ color: colors.textTertiary }}>{` [${entry.n + 1}]`}</span>}
      </span>
    </div>
  );
}
