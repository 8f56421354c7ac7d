import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import SettingsScreen from '../../app/(tabs)/(settings)/index';
import { BottomSheetModalProvider } from '../../components/SheetModal';
import { UpdateModal } from '../../components/UpdateModal';
import { AutostartSwitchModel, type AutostartApi } from '../../stores/AutostartSwitchModel';
import { DesktopUpdateStore, type UpdatePlatform } from '../../stores/DesktopUpdateStore';
import { updatePlatform } from './updateFixtures';
import { LocaleStore } from '../../stores/LocaleStore';
import { OtaUpdateStore } from '../../stores/OtaUpdateStore';
import { RootStore } from '../../stores/RootStore';
import { RootStoreProvider } from '../../stores/RootStoreContext';
import { ThemeProvider } from '../../theme';
import { expectFocusKeptIn } from './modalChecks';

beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});

function fakeAutostart(enabled: boolean, fail: Partial<Record<keyof AutostartApi, boolean>> = {}) {
  const state = { enabled, calls: [] as string[] };
  const api: AutostartApi = {
    isEnabled: async () => {
      state.calls.push('is_enabled');
      if (fail.isEnabled) throw 'no autostart';
      return state.enabled;
    },
    enable: async () => {
      state.calls.push('enable');
      if (fail.enable) throw 'read-only config';
      state.enabled = true;
    },
    disable: async () => {
      state.calls.push('disable');
      if (fail.disable) throw 'read-only config';
      state.enabled = false;
    },
  };
  return { api, state };
}

describe('AutostartSwitchModel', () => {
  it.each([
    ['off, switched on', false, {}, true, ['is_enabled', 'enable', 'is_enabled']],
    ['on, switched off', true, {}, false, ['is_enabled', 'disable', 'is_enabled']],
    ['off, a failed register', false, { enable: true }, false, ['is_enabled', 'enable']],
    ['on, a failed unregister', true, { disable: true }, true, ['is_enabled', 'disable']],
  ] as const)('%s', async (_name, start, fail, after, calls) => {
    const { api, state } = fakeAutostart(start, fail);
    const model = new AutostartSwitchModel(api);
    expect(model.enabled).toBeNull();
    await model.init();
    expect(model.enabled).toBe(start);
    await model.toggle();
    expect(model.enabled).toBe(after);
    expect(state.calls).toEqual(calls);
  });

  it('stays null when the first read fails', async () => {
    const model = new AutostartSwitchModel(fakeAutostart(true, { isEnabled: true }).api);
    await model.init();
    expect(model.enabled).toBeNull();
  });
});

describe('the settings page', () => {
  function mount(platform: Partial<UpdatePlatform>, update: (reason: string) => unknown = vi.fn()) {
    const full = updatePlatform(platform);
    const store = new DesktopUpdateStore({ type: 'main' }, full);
    const root = new RootStore(
      'main',
      new LocaleStore(),
      new OtaUpdateStore(),
      { veltoUpdate: () => store, user: () => ({ storeName: 'user', init: async () => {}, update }) },
      true,
    );
    render(
      <ThemeProvider>
        <BottomSheetModalProvider>
          <RootStoreProvider root={root}>
            <SettingsScreen />
            <UpdateModal />
          </RootStoreProvider>
        </BottomSheetModalProvider>
      </ThemeProvider>,
    );
    return { store, root, update };
  }
  const row = () => screen.getByTestId('settings-update');

  it('asks for an account refresh once and shows the update row by state', async () => {
    let answer: (v: null | { rid: number; version: string }) => void = () => {};
    const { store, update } = mount({ check: () => new Promise((r) => (answer = r)) });
    expect(update).toHaveBeenCalledWith('SettingsScreen');
    expect(row().textContent).toContain('Check for updates');
    act(() => void store.check());
    expect(row().textContent).toContain('Checking for updates...');
    await act(async () => answer({ rid: 1, version: '1.15.0' }));
    await act(async () => {});
    expect(row().textContent).toContain('App update available');
    expect(within(row()).getByTestId('settings-update-value').textContent).toBe('v1.15.0');
    // A later check that finds nothing keeps the earlier version as the value.
    store.check = DesktopUpdateStore.prototype.check.bind(store);
    await act(async () => {
      const next = store.check();
      answer(null);
      await next;
    });
    expect(row().textContent).toContain('Check for updates');
    expect(within(row()).getByTestId('settings-update-value').textContent).toBe('v1.15.0');
  });

  it('opened offline, leaves no unhandled rejection behind its account refresh', async () => {
    const unhandled: unknown[] = [];
    const note = (reason: unknown) => unhandled.push(reason);
    process.on('unhandledRejection', note);
    try {
      // A plain function: a mock would itself handle the promise it returns.
      const reasons: string[] = [];
      const update = (reason: string) => {
        reasons.push(reason);
        return Promise.reject(new Error('Could not connect to server'));
      };
      mount({}, update);
      await act(async () => new Promise((r) => setTimeout(r, 20)));
      expect(reasons).toEqual(['SettingsScreen']);
      expect(unhandled).toEqual([]);
      expect(row().textContent).toContain('Check for updates');
    } finally {
      process.off('unhandledRejection', note);
    }
  });

  it('starts the offered update from the row, does nothing while it downloads, and shows a failure', async () => {
    let finish: (e?: unknown) => void = () => {};
    const download = vi.fn((_u: unknown, emit: (e: { event: 'Started'; data: { contentLength: number } }) => void) => {
      emit({ event: 'Started', data: { contentLength: 10 } });
      return new Promise<void>((res, rej) => (finish = (e) => (e ? rej(e) : res())));
    });
    const check = vi.fn(async () => ({ rid: 1, version: '1.15.0' }));
    const { store } = mount({ check, downloadAndInstall: download as unknown as UpdatePlatform['downloadAndInstall'] });
    await act(() => store.check());
    await act(async () => fireEvent.click(row()));
    expect(download).toHaveBeenCalledTimes(1);
    expect(row().textContent).toContain('Downloading... 0%');
    await act(async () => fireEvent.click(row()));
    expect(download).toHaveBeenCalledTimes(1);
    expect(check).toHaveBeenCalledTimes(1);
    await act(async () => finish('signature does not match'));
    expect(within(row()).getByTestId('settings-update-value').textContent).toBe('Update failed');
  });

  it('switches the language and keeps the update texts English in German', async () => {
    const { root } = mount({});
    fireEvent.click(screen.getByTestId('settings-language'));
    const sheet = screen.getByTestId('sheet-modal');
    const labels = [...sheet.querySelectorAll('[aria-selected]')].map((b) => b.textContent);
    expect(labels).toEqual(['Deutsch', 'English']);
    await act(async () => fireEvent.click(within(sheet).getByText('Deutsch')));
    expect(root.i18n.currentLanguage).toBe('de_DE');
    expect(screen.getByText('Sprache')).toBeTruthy();
    expect(row().textContent).toContain('Check for updates');
    expect(screen.queryByTestId('sheet-modal')).toBeNull();
  });

  it('names each row by its title and value apart, in English and in German', async () => {
    const { root } = mount({});
    // Every control, listed by its markup, when it has no name.
    const unnamed = () =>
      (['button', 'switch', 'combobox', 'textbox'] as const).flatMap((role) => {
        const named = screen.queryAllByRole(role, { name: /\S/ });
        return screen
          .queryAllByRole(role)
          .filter((el) => !named.includes(el))
          .map((el) => el.outerHTML);
      });
    expect(screen.getByRole('button', { name: 'Theme System' })).toBe(screen.getByTestId('settings-theme'));
    expect(screen.getByRole('button', { name: 'Language English' })).toBeTruthy();
    expect(unnamed()).toEqual([]);
    await act(async () => root.i18n.setLanguage('de_DE'));
    expect(screen.getByRole('button', { name: 'Sprache Deutsch' })).toBe(screen.getByTestId('settings-language'));
    expect(screen.getByRole('button', { name: 'Profil' })).toBeTruthy();
    expect(unnamed()).toEqual([]);
  });

  it.each([
    ['settings-theme', 'Select Theme', 'System'],
    ['settings-language', 'Select Language', 'English'],
  ])(
    'from %s keeps Tab and Shift+Tab inside the sheet, the page inert, closes on Escape and gives the focus back',
    async (testId, title, chosen) => {
      mount({});
      const opener = screen.getByTestId(testId);
      opener.focus();
      fireEvent.keyDown(opener, { key: 'Enter' });
      const dialog = screen.getByRole('dialog', { name: title });
      // The chosen option takes the focus.
      expect(document.activeElement?.textContent).toBe(chosen);
      const rows = within(dialog).getAllByRole('button');
      expect(rows[0]!.getAttribute('aria-label')).toBe('Close modal');
      expectFocusKeptIn(dialog, opener);
      // The page behind cannot be reached, from anywhere.
      document.body.focus();
      fireEvent.keyDown(document.body, { key: 'Tab' });
      expect(dialog.contains(document.activeElement)).toBe(true);
      fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
      expect(screen.queryByRole('dialog')).toBeNull();
      expect(document.querySelector('[inert]')).toBeNull();
      expect(document.activeElement).toBe(opener);
    },
  );

  it('under an update dialog that opens over a sheet, Escape closes the dialog first, then the sheet', async () => {
    const { store } = mount({ check: async () => ({ rid: 1, version: '1.15.0' }) });
    const opener = screen.getByTestId('settings-theme');
    opener.focus();
    fireEvent.keyDown(opener, { key: 'Enter' });
    const sheet = screen.getByRole('dialog', { name: 'Select Theme' });
    const option = document.activeElement as HTMLElement;
    await act(() => store.check());
    const update = screen.getByRole('dialog', { name: 'Update Available' });
    expect(update.contains(document.activeElement)).toBe(true);
    expectFocusKeptIn(update, option);

    fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
    expect(screen.queryByRole('dialog', { name: 'Update Available' })).toBeNull();
    expect(document.activeElement).toBe(option);
    // The sheet is live again; the page stays below it.
    expectFocusKeptIn(sheet, opener);

    fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(document.querySelector('[inert]')).toBeNull();
    expect(document.activeElement).toBe(opener);
  });

  it('chooses an option from the keyboard', async () => {
    mount({});
    fireEvent.click(screen.getByTestId('settings-theme'));
    const dark = within(screen.getByRole('dialog')).getByRole('button', { name: 'Dark' });
    await act(async () => fireEvent.keyDown(dark, { key: ' ' }));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(screen.getByTestId('settings-theme-value').textContent).toBe('Dark');
  });

  it('stores the chosen theme', async () => {
    mount({});
    fireEvent.click(screen.getByTestId('settings-theme'));
    const sheet = screen.getByTestId('sheet-modal');
    expect([...sheet.querySelectorAll('[aria-selected]')].map((b) => b.textContent)).toEqual([
      'System',
      'Dark',
      'Light',
    ]);
    await act(async () => fireEvent.click(within(sheet).getByText('Dark')));
    expect(window.localStorage.getItem('theme.preference')).toBe('dark');
    expect(screen.getByTestId('settings-theme-value').textContent).toBe('Dark');
  });
});
