import { act, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { ThemedText } from '../../components/ThemedText';
import {
  ThemeProvider,
  darkColors,
  fontSize,
  lightColors,
  useTheme,
  useThemeStyles,
  type ThemeState,
} from '../../theme';

function mockScheme(dark: boolean) {
  const listeners = new Set<(e: MediaQueryListEvent) => void>();
  const query = {
    matches: dark,
    addEventListener: (_: string, fn: (e: MediaQueryListEvent) => void) => listeners.add(fn),
    removeEventListener: (_: string, fn: (e: MediaQueryListEvent) => void) => listeners.delete(fn),
  };
  vi.stubGlobal(
    'matchMedia',
    vi.fn(() => query),
  );
  window.matchMedia = globalThis.matchMedia;
  return {
    set(next: boolean) {
      query.matches = next;
      act(() => listeners.forEach((fn) => fn({ matches: next } as MediaQueryListEvent)));
    },
    listeners,
  };
}

let theme: ThemeState;
function Probe() {
  theme = useTheme();
  return <span data-testid="mode">{theme.mode}</span>;
}

describe('theme', () => {
  it('hands its mode to what the page colours cannot reach, and names no theme colour following the system', () => {
    const scheme = mockScheme(false);
    render(
      <ThemeProvider>
        <Probe />
      </ThemeProvider>,
    );
    const meta = () => document.querySelector<HTMLMetaElement>('meta[name="theme-color"]');
    expect(document.documentElement.style.colorScheme).toBe('light');
    expect(meta()).toBeNull();
    act(() => theme.setTheme('dark'));
    expect(document.documentElement.style.colorScheme).toBe('dark');
    expect(meta()?.content).toBe(darkColors.backgroundPrimary);
    act(() => theme.setTheme('light'));
    expect(meta()?.content).toBe(lightColors.backgroundPrimary);
    // Back to the system: the native side goes back to the system's own choice.
    act(() => theme.setTheme('system'));
    expect(meta()).toBeNull();
    scheme.set(true);
    expect(document.documentElement.style.colorScheme).toBe('dark');
    expect(meta()).toBeNull();
  });

  it('follows the system scheme while the preference is system, and stores system at once', () => {
    const scheme = mockScheme(true);
    render(
      <ThemeProvider>
        <Probe />
      </ThemeProvider>,
    );
    expect(theme.preference).toBe('system');
    expect(theme.mode).toBe('dark');
    expect(theme.colors).toBe(darkColors);
    expect(localStorage.getItem('theme.preference')).toBe('system');
    scheme.set(false);
    expect(screen.getByTestId('mode').textContent).toBe('light');
    act(() => theme.setTheme('dark'));
    expect(localStorage.getItem('theme.preference')).toBe('dark');
    expect(scheme.listeners.size).toBe(0);
    scheme.set(false);
    expect(theme.mode).toBe('dark');
  });

  it.each([
    { stored: 'light', mode: 'light', preference: 'light' },
    { stored: 'blue', mode: 'dark', preference: 'system' },
  ])('reads a stored $stored as $preference', ({ stored, mode, preference }) => {
    mockScheme(true);
    localStorage.setItem('theme.preference', stored);
    render(
      <ThemeProvider>
        <Probe />
      </ThemeProvider>,
    );
    expect(theme.mode).toBe(mode);
    expect(theme.preference).toBe(preference);
  });

  it('gives dark colours outside a provider, scaled text sizes and cached style sheets', () => {
    render(<Probe />);
    expect(theme.colors).toBe(darkColors);
    expect(fontSize.F14).toBe(16.8);
    expect(fontSize.F9).toBe(10.8);
    render(<ThemedText>sized</ThemedText>);
    expect(screen.getByText('sized').style.fontSize).toBe('16.8px');
    const factory = (c: typeof lightColors) => ({ box: { color: c.textPrimary } });
    let first: unknown;
    let second: unknown;
    function Styled({ out }: { out: (s: unknown) => void }) {
      out(useThemeStyles(factory).styles);
      return null;
    }
    render(<Styled out={(s) => (first = s)} />);
    render(<Styled out={(s) => (second = s)} />);
    expect(first).toBe(second);
  });
});
