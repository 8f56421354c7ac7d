import { createContext, useContext, useEffect, useMemo, useState, type ReactNode } from 'react';
import { KeyValueStorage, StorageKeys } from '../services/storage';
import { darkColors, lightColors, type ColorRoles } from './colors';

export type ThemePreference = 'light' | 'dark' | 'system';
export type ThemeMode = 'light' | 'dark';

export interface ThemeState {
  preference: ThemePreference;
  mode: ThemeMode;
  colors: ColorRoles;
  setTheme: (preference: ThemePreference) => void;
}

const noop = () => {};

const FALLBACK: ThemeState = { mode: 'dark', preference: 'system', colors: darkColors, setTheme: noop };

const ThemeContext = createContext<ThemeState | null>(null);

const DARK_QUERY = '(prefers-color-scheme: dark)';

export function readPreference(): ThemePreference {
  const stored = KeyValueStorage.getString(StorageKeys.themePreference);
  return stored === 'light' || stored === 'dark' || stored === 'system' ? stored : 'system';
}

function systemIsDark(): boolean {
  return typeof window !== 'undefined' && typeof window.matchMedia === 'function'
    ? window.matchMedia(DARK_QUERY).matches
    : false;
}

function modeOf(preference: ThemePreference): ThemeMode {
  if (preference === 'system') return systemIsDark() ? 'dark' : 'light';
  return preference;
}

export function ThemeProvider({ children, forcedMode }: { children?: ReactNode; forcedMode?: ThemeMode }) {
  const [preference, setPreference] = useState<ThemePreference>(readPreference);
  const [mode, setMode] = useState<ThemeMode>(() => forcedMode ?? modeOf(preference));

  useEffect(() => {
    if (forcedMode) {
      setMode(forcedMode);
      return;
    }
    try {
      KeyValueStorage.setString(StorageKeys.themePreference, preference);
    } catch (error) {
      console.warn('Could not store the theme preference:', error);
    }
    setMode(modeOf(preference));
    if (preference !== 'system' || typeof window.matchMedia !== 'function') return;
    const query = window.matchMedia(DARK_QUERY);
    const onChange = (event: MediaQueryListEvent) => setMode(event.matches ? 'dark' : 'light');
    query.addEventListener('change', onChange);
    return () => query.removeEventListener('change', onChange);
  }, [preference, forcedMode]);

  // What the page's colours cannot reach follows its mode too: WebKit's own parts by the
  // colour scheme, the native ones by the theme colour. Following the system, the page
  // names no theme colour, so the native side keeps the system's choice.
  useEffect(() => {
    document.documentElement.style.colorScheme = mode;
    const explicit = forcedMode ?? (preference === 'system' ? null : mode);
    let meta = document.querySelector<HTMLMetaElement>('meta[name="theme-color"]');
    if (!explicit) {
      meta?.remove();
      return;
    }
    if (!meta) {
      meta = document.createElement('meta');
      meta.name = 'theme-color';
      document.head.appendChild(meta);
    }
    meta.content = (explicit === 'light' ? lightColors : darkColors).backgroundPrimary;
  }, [mode, preference, forcedMode]);

  const value = useMemo<ThemeState>(
    () => ({
      preference,
      mode,
      colors: mode === 'light' ? lightColors : darkColors,
      setTheme: forcedMode ? noop : setPreference,
    }),
    [preference, mode, forcedMode],
  );

  return <ThemeContext.Provider value={value}>{children}</ThemeContext.Provider>;
}

export function useTheme(): ThemeState {
  return useContext(ThemeContext) ?? FALLBACK;
}

type StyleFactory<S> = (colors: ColorRoles) => S;

// One sheet per pair of colour set and factory, built on first use.
const sheetCache = new WeakMap<ColorRoles, WeakMap<StyleFactory<unknown>, unknown>>();

export function stylesFor<S>(colors: ColorRoles, factory: StyleFactory<S>): S {
  let byFactory = sheetCache.get(colors);
  if (!byFactory) {
    byFactory = new WeakMap();
    sheetCache.set(colors, byFactory);
  }
  if (!byFactory.has(factory)) byFactory.set(factory, factory(colors));
  return byFactory.get(factory) as S;
}

export function useThemeStyles<S>(factory: StyleFactory<S>): ThemeState & { styles: S } {
  const theme = useTheme();
  return { ...theme, styles: stylesFor(theme.colors, factory) };
}
