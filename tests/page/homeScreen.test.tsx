import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { HomeScreen } from '../../app/(tabs)/(home)/index';
import { pulseSchedule, shadowGradient, Switch, switchColor, switchPalette } from '../../components/Switch';
import { Easing } from '../../services/animation';
import type { VpnData } from '../../services/wireguard/types';
import { GeoIPStore } from '../../stores/GeoIPStore';
import { LocaleStore } from '../../stores/LocaleStore';
import type { RootStore } from '../../stores/RootStore';
import { RootStoreProvider } from '../../stores/RootStoreContext';
import { VpnStore } from '../../stores/VpnStore';
import { lightColors, ThemeProvider } from '../../theme';
import { city, country, DATA, server } from './vpnFixtures';

async function renderHome({ data = DATA as VpnData, id = null as string | null, update = vi.fn(async () => {}) } = {}) {
  vi.spyOn(console, 'log').mockImplementation(() => {});
  localStorage.setItem('vpn.data', JSON.stringify(data));
  localStorage.setItem(
    'vpn.settings',
    JSON.stringify({ enabled: false, id, keypair: { privateKey: 'k'.repeat(44), publicKey: 'p'.repeat(44) } }),
  );
  const i18n = new LocaleStore();
  const adapter = {
    init: async () => {},
    terminate: async () => {},
    start: vi.fn(async () => true),
    stop: vi.fn(async () => {}),
    generateKeypair: vi.fn(),
  };
  const root = { toast: { error: vi.fn() }, i18n, user: { update } };
  const ip = new GeoIPStore((async () => ({ ok: false, status: 503, text: () => '' })) as never, 'http://geo.test/');
  const vpn = new VpnStore(root, { adapter: () => adapter, ip });
  await vpn.init();
  await vpn.postinit();
  const view = render(
    <ThemeProvider>
      <RootStoreProvider root={{ ...root, vpn } as unknown as RootStore}>
        <HomeScreen />
      </RootStoreProvider>
    </ThemeProvider>,
  );
  return { vpn, view, i18n, adapter };
}

const list = (name: string) => screen.queryByTestId(`location-${name}`) as HTMLSelectElement | null;
const labels = (name: string) => [...(list(name)?.options ?? [])].map((o) => o.textContent);

// Rendering the whole screen is slow on a loaded machine; the default 5 s is tight.
describe('home screen', { timeout: 15000 }, () => {
  it('shows the speed line only while connected, "0 B/s" with meters at 0', async () => {
    const { vpn } = await renderHome();
    expect(screen.getByTestId('speed-line').textContent).toBe('');
    await act(async () => vpn.updateSettings({ reason: 'switch-press', enabled: true }));
    act(() => vpn.onStateChanged({ state: 'connected', error: null }));
    expect(screen.getByTestId('vpn-switch').dataset.state).toBe('connected');
    expect(screen.getByTestId('speed-line').textContent).toBe('0 B/s0 B/s');
    act(() => {
      vpn.speed.tx.set(125000);
      vpn.speed.rx.set(410000);
    });
    expect(screen.getByTestId('speed-up').textContent).toBe('122.1 KB/s');
    expect(screen.getByTestId('speed-down').textContent).toBe('400.4 KB/s');
    act(() => vpn.onStateChanged({ state: 'disconnecting', error: null }));
    expect(screen.getByTestId('speed-line').textContent).toBe('');
  });

  it('shows the chosen server\'s country, city and server with "Automatic" selected', async () => {
    await renderHome({
      data: {
        ...DATA,
        locations: [...DATA.locations, country('ch', [city('ch-zrh', [server('ch-zrh-1', '192.0.2.30')])])],
      },
    });
    expect(labels('country')).toEqual(['Automatic', 'Austria', 'Germany', 'Switzerland', 'United States of America']);
    expect(list('country')?.value).toBe('');
    expect(list('city')?.value).toBe('');
    expect(labels('city')).toEqual(['Automatic', 'ber', 'fra']);
    expect(labels('server')).toEqual(['Automatic', '198.51.100.1', '198.51.100.2']);
    expect(screen.getByTestId('location-breadcrumb').textContent).toBe('Germany \u203a fra \u203a 198.51.100.1');
  });

  it("names countries in the page's language and a server without ip by its name", async () => {
    const { i18n } = await renderHome({ id: 'us-nyc-2' });
    await act(async () => i18n.setLanguage('de_DE'));
    expect(screen.getByTestId('location-breadcrumb').textContent).toBe(
      'Vereinigte Staaten von Amerika \u203a nyc \u203a US-NYC-2',
    );
    expect(labels('server')).toEqual(['Automatisch', '192.0.2.20', 'US-NYC-2']);
  });

  it.each([
    ['server', 'us-nyc-2', '', 'us-nyc'],
    ['city', 'us-nyc-2', '', 'us'],
    ['country', 'us-nyc-2', '', null],
    ['country', null, 'at', 'at'],
  ])('in the %s list from %s, choosing "%s" sets id %s and switches off', async (name, id, value, expected) => {
    const { vpn } = await renderHome({ id });
    const spy = vi.spyOn(vpn, 'updateSettings');
    fireEvent.change(list(name)!, { target: { value } });
    expect(spy).toHaveBeenLastCalledWith({ reason: 'dropdown', enabled: false, id: expected });
  });

  it('cannot be pressed while the daemon is unreachable and shows the warning icon', async () => {
    const { vpn, adapter } = await renderHome();
    act(() => vpn.onStateChanged({ state: 'no-daemon', error: null }));
    const button = within(screen.getByTestId('vpn-switch')).getByRole('switch');
    expect(button.getAttribute('aria-disabled')).toBe('true');
    fireEvent.click(button);
    await act(async () => {});
    expect(vpn.settings.enabled).toBe(false);
    expect(adapter.start).not.toHaveBeenCalled();
    expect(button.querySelector('[data-icon]')?.getAttribute('data-icon')).toBe('warning');
  });

  it.each([
    ['no server list', { locations: [], wireguard: DATA.wireguard }, null],
    ['refused WireGuard data', { ...DATA, wireguard: { ...DATA.wireguard!, dns: ['10.8.0.1\nx'] } }, null],
    ["the daemon's error state", DATA, 'handshake timed out'],
  ] as const)('after a failed start (%s) a click switches off', async (_, data, daemonError) => {
    const { vpn, adapter } = await renderHome({ data: data as VpnData });
    const button = within(screen.getByTestId('vpn-switch')).getByRole('switch');
    fireEvent.click(button);
    await act(async () => {});
    if (daemonError) act(() => vpn.onStateChanged({ state: 'error', error: daemonError }));
    expect(screen.getByTestId('vpn-switch').dataset.state).toBe('error');
    // Switched on, failed: the position is on, and the switch can be pressed.
    expect(screen.getByRole('switch', { checked: true })).toBe(button);
    expect(button.getAttribute('aria-disabled')).toBeNull();
    fireEvent.click(button);
    await act(async () => {});
    if (daemonError) act(() => vpn.onStateChanged({ state: 'disconnected', error: null }));
    expect(vpn.settings.enabled).toBe(false);
    expect(screen.getByTestId('vpn-switch').dataset.state).toBe('disconnected');
    expect(screen.getByRole('switch', { checked: false })).toBe(button);
    expect(adapter.start).toHaveBeenCalledTimes(daemonError ? 1 : 0);
  });

  it('shows a key pair that cannot be made at a press as an error, not as a start under way', async () => {
    const { vpn, adapter } = await renderHome();
    await act(async () => vpn.updateSettings({ reason: 'userLogout', keypair: null }).catch(() => {}));
    adapter.generateKeypair.mockRejectedValue(new Error('Failed to generate keypair: key generation failed'));
    fireEvent.click(within(screen.getByTestId('vpn-switch')).getByRole('switch'));
    await act(async () => {});
    expect(screen.getByTestId('vpn-switch').dataset.state).toBe('error');
    fireEvent.click(within(screen.getByTestId('vpn-switch')).getByRole('switch'));
    await act(async () => {});
    expect(screen.getByTestId('vpn-switch').dataset.state).toBe('disconnected');
  });

  it('toggles on a press', async () => {
    const { vpn, adapter } = await renderHome();
    fireEvent.click(within(screen.getByTestId('vpn-switch')).getByRole('switch'));
    await waitFor(() => expect(adapter.start).toHaveBeenCalledTimes(1));
    expect(vpn.settings.enabled).toBe(true);
    expect(screen.getByTestId('vpn-switch').dataset.state).toBe('connecting');
  });

  it('shows the empty-list view and retries until the refresh settles', async () => {
    let settle!: () => void;
    const update = vi.fn(() => new Promise<void>((r) => (settle = r)));
    const { vpn } = await renderHome({ data: { locations: [] }, update });
    fireEvent.click(screen.getByRole('button', { name: 'Retry' }));
    expect(update).toHaveBeenCalledWith('retry-servers');
    expect(screen.getByRole('progressbar')).toBeTruthy();
    await act(async () => {
      await vpn.setData({ locations: DATA.locations });
      settle();
    });
    expect(screen.queryByTestId('no-servers')).toBeNull();
    expect(list('country')).not.toBeNull();
  });
});

describe('power switch colours', () => {
  it('follows the progress stops and mixes toward the error colour', () => {
    const p = switchPalette(lightColors);
    expect(switchColor(p, 'iconCircle', 1, 0)).toBe('rgba(20, 163, 87, 1)');
    expect(switchColor(p, 'icon', 0, 1)).toBe('rgba(255, 51, 68, 1)');
    expect(switchColor(p, 'inner', 0.5, 0)).toBe('rgba(255, 214, 70, 0.251)');
  });
});

describe('power switch swing', () => {
  it('moves the ring only when its edge crosses a whole pixel, out and back once a cycle', () => {
    const steps = pulseSchedule(6);
    expect(steps.map((s) => s.level)).toEqual([1, 2, 3, 4, 5, 6, 5, 4, 3, 2, 1, 0].map((k) => k / 6));
    const times = steps.map((s) => s.at);
    expect(times).toEqual([...times].sort((a, b) => a - b));
    expect(times[0]).toBeGreaterThan(0);
    expect(times[11]).toBeLessThan(3000);
    // Out in 1500 ms, back the same way; each step where the curve is halfway between two levels.
    times.slice(0, 6).forEach((at, k) => {
      expect(at + (times[11 - k] ?? 0)).toBeCloseTo(3000);
      expect(Easing.inOutSine(at / 1500) * 6).toBeCloseTo(k + 0.5);
    });
    expect(pulseSchedule(0.2).map((s) => s.level)).toEqual([1, 0]);
  });
});

describe('home screen for assistive technology', { timeout: 15000 }, () => {
  const vpnSwitch = () => screen.getByTestId('vpn-switch').querySelector('[role=switch]') as HTMLElement;

  it.each([
    ['disconnected', 'Disconnected', 'Getrennt'],
    ['connecting', 'Connecting', 'Verbindung wird hergestellt'],
    ['connected', 'Connected', 'Verbunden'],
    ['disconnecting', 'Disconnecting', 'Verbindung wird getrennt'],
    ['error', 'Error', 'Fehler'],
  ] as const)('tells "%s" as "%s" / "%s", checked by its position alone', async (state, en, de) => {
    const i18n = new LocaleStore();
    for (const [lang, words, checked] of [
      ['en_US', en, true],
      ['de_DE', de, false],
    ] as const) {
      await i18n.setLanguage(lang);
      const view = render(
        <Switch
          connectionState={state}
          checked={checked}
          onPress={() => {}}
          label="VPN"
          stateText={i18n.t(`vpn.state.${state}`)}
        />,
      );
      expect(screen.getByRole('switch', { name: 'VPN', checked, description: words })).toBe(vpnSwitch());
      // Also in error it stays reachable by Tab, so the error is heard.
      expect((vpnSwitch() as HTMLButtonElement).disabled).toBe(false);
      view.unmount();
    }
  });

  it('is checked while switched on, whatever the tunnel reports', async () => {
    const { vpn, adapter } = await renderHome();
    act(() => vpn.onStateChanged({ state: 'connecting', error: null }));
    // Switched off while the daemon still brings a tunnel up: off, in the words "Connecting".
    expect(screen.getByRole('switch', { checked: false, description: 'Connecting' })).toBe(vpnSwitch());
    await act(async () => vpn.updateSettings({ reason: 'switch-press', enabled: true }));
    act(() => vpn.onStateChanged({ state: 'connected', error: null }));
    // Another server while on: the old tunnel goes down, the new start is under way.
    adapter.start.mockImplementation(() => new Promise<boolean>(() => {}));
    await act(async () => void vpn.updateSettings({ reason: 'switch-press', id: 'at' }));
    act(() => vpn.onStateChanged({ state: 'disconnecting', error: null }));
    expect(screen.getByRole('switch', { checked: true, description: 'Disconnecting' })).toBe(vpnSwitch());
  });

  it('follows the store through a press and a change of language', async () => {
    const { i18n } = await renderHome();
    expect(screen.getByRole('switch', { name: 'VPN', checked: false, description: 'Disconnected' })).toBeTruthy();
    fireEvent.click(vpnSwitch());
    await waitFor(() => expect(screen.getByTestId('vpn-switch').dataset.state).toBe('connecting'));
    await act(async () => i18n.setLanguage('de_DE'));
    expect(
      screen.getByRole('switch', { name: 'VPN', checked: true, description: 'Verbindung wird hergestellt' }),
    ).toBeTruthy();
  });

  it('names the location lists in the page language', async () => {
    const { i18n } = await renderHome({ id: 'us-nyc-2' });
    expect(screen.getAllByRole('combobox').map((l) => l.getAttribute('aria-label'))).toEqual([
      'Country',
      'City',
      'Server',
    ]);
    await act(async () => i18n.setLanguage('de_DE'));
    for (const name of ['Land', 'Stadt', 'Server']) expect(screen.getByRole('combobox', { name })).toBeTruthy();
  });
});

describe('power switch shadow', () => {
  // The share of a Gaussian of `sigma` that falls on a disk of `radius`, at `d` from its centre.
  const blurredDisk = (d: number, radius: number, sigma: number) => {
    const n = 120;
    let sum = 0;
    for (let i = 0; i < n; i++) {
      const r = ((i + 0.5) * radius) / n;
      for (let j = 0; j < n; j++) {
        const th = ((j + 0.5) * Math.PI) / n;
        sum += r * Math.exp(-(r * r + d * d - 2 * r * d * Math.cos(th)) / (2 * sigma * sigma));
      }
    }
    return (sum * (radius / n) * (Math.PI / n) * 2) / (2 * Math.PI * sigma * sigma);
  };

  it('draws the blurred disk within a colour step, from under its edge until it is clear', () => {
    const { background, size } = shadowGradient({ radius: 60, offsetY: 4, sigma: 7.5, alpha: 0.1 });
    const stops = [...background.matchAll(/rgba\(0, 0, 0, ([\d.]+)\) ([\d.]+)px/g)].map((m) => ({
      alpha: Number(m[1]),
      at: Number(m[2]),
    }));
    expect(stops[0]?.at).toBe(56);
    expect(stops.at(-1)).toEqual({ alpha: 0, at: size / 2 });
    for (const { alpha, at } of stops.slice(0, -1)) {
      expect(Math.abs(alpha - 0.1 * blurredDisk(at, 60, 7.5)) * 255).toBeLessThan(0.5);
    }
  });
});
