import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import DiagnosticsScreen from '../../app/(tabs)/(settings)/diagnostics';
import { LocaleStore } from '../../stores/LocaleStore';
import { OtaUpdateStore } from '../../stores/OtaUpdateStore';
import { RootStore } from '../../stores/RootStore';
import { RootStoreProvider } from '../../stores/RootStoreContext';
import { ThemeProvider } from '../../theme';

const writeText = vi.fn<(text: string) => Promise<void>>(async () => {});

beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => {});
  // Outside the program there is no daemon to ask for its lines.
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
});

afterEach(() => {
  writeText.mockClear();
  delete (navigator as { clipboard?: unknown }).clipboard;
});

async function mount() {
  const root = new RootStore('main', new LocaleStore(), new OtaUpdateStore(), {}, false);
  await act(async () => {
    render(
      <ThemeProvider>
        <RootStoreProvider root={root}>
          <DiagnosticsScreen />
        </RootStoreProvider>
      </ThemeProvider>,
    );
  });
  return root;
}

describe('the diagnostic data box', () => {
  it.each(['Enter', ' '])('is in the Tab order under its heading and copies its JSON on %j', async (key) => {
    const root = await mount();
    const box = screen.getByRole('button', { name: 'Diagnostic data' });
    expect(box.tabIndex).toBe(0);
    expect(JSON.parse(box.textContent ?? '')).toMatchObject({ root: { type: 'main' } });
    box.focus();
    await act(async () => fireEvent.keyDown(box, { key }));
    expect(writeText).toHaveBeenCalledWith(box.textContent);
    expect(root.toast.entries.map((t) => t.text)).toEqual(['Data copied to clipboard']);
  });

  it('leaves other keys, the arrows that scroll it among them, to the box', async () => {
    await mount();
    const box = screen.getByRole('button', { name: 'Diagnostic data' });
    box.focus();
    for (const key of ['ArrowDown', 'PageDown', 'a']) expect(fireEvent.keyDown(box, { key }), key).toBe(true);
    expect(writeText).not.toHaveBeenCalled();
  });
});
