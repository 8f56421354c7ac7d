import { describe, expect, it, vi } from 'vitest';
import { DaemonClient, type VeltoConnectionStatus } from '../../services/wireguard/DaemonClient';
import type { WireGuardConfig, WireGuardKeypair, WireguardState } from '../../services/wireguard/types';
import { WireGuardAdapter, type VpnAdapter } from '../../services/wireguard/WireGuardAdapter';
import { GeoIPStore } from '../../stores/GeoIPStore';
import { LocaleStore } from '../../stores/LocaleStore';
import { deriveState, VpnStore } from '../../stores/VpnStore';
import { apiInfosSchema } from '../../services/api';
import { KeyValueStorage } from '../../services/storage';
import { city, country, DATA, KEY, server, WIREGUARD } from './vpnFixtures';

/** An adapter whose answers the test decides; every call is recorded. */
class ScriptedAdapter implements VpnAdapter {
  calls: string[] = [];
  started: WireGuardConfig[] = [];
  keys = 0;
  startAnswer: () => Promise<boolean> = async () => true;
  keypairAnswer: () => Promise<WireGuardKeypair> = async () => {
    this.keys += 1;
    return { privateKey: KEY(10 + this.keys), publicKey: KEY(20 + this.keys) };
  };

  store: VpnStore | null = null;
  // What the daemon reports at the first status pull, if anything.
  initialState: WireguardState | null = null;

  async init() {
    if (this.initialState) this.store?.onStateChanged({ state: this.initialState, error: null });
  }
  async terminate() {}
  start(config: WireGuardConfig) {
    this.calls.push('start');
    this.started.push(config);
    return this.startAnswer();
  }
  async stop() {
    this.calls.push('stop');
  }
  generateKeypair() {
    this.calls.push('keypair');
    return this.keypairAnswer();
  }
}

function deferred<T>() {
  let resolve!: (v: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

async function makeStore({
  data = DATA as unknown,
  enabled = false,
  keypair = true,
  initialState = null as WireguardState | null,
} = {}) {
  if (data) localStorage.setItem('vpn.data', JSON.stringify(data));
  localStorage.setItem(
    'vpn.settings',
    JSON.stringify({
      enabled,
      id: null,
      backgroundRestart: false,
      keypair: keypair ? { privateKey: KEY(2), publicKey: KEY(3) } : null,
    }),
  );
  const toasts: string[] = [];
  const refreshes: string[] = [];
  const root = {
    toast: { error: (text: string) => toasts.push(text) },
    i18n: new LocaleStore(),
    user: { update: async (reason: string) => void refreshes.push(reason) },
  };
  const adapter = new ScriptedAdapter();
  adapter.initialState = initialState;
  const ip = new GeoIPStore((async () => ({ ok: false, status: 503, text: () => '' })) as never, 'http://geo.test/');
  const lookups = vi.spyOn(ip, 'update');
  const store = new VpnStore(root, { adapter: (s) => ((adapter.store = s), adapter), ip });
  await store.init();
  await store.postinit();
  await settle();
  return { store, adapter, toasts, refreshes, lookups };
}

const settle = () => new Promise((r) => setTimeout(r, 0));

function report(store: VpnStore, state: WireguardState, error: string | null = null) {
  store.onStateChanged({ state, error });
}

describe('derived state', () => {
  it.each([
    ['no-daemon', true, true, false, 'error'],
    ['no-daemon', false, false, false, 'error'],
    ['connected', false, true, false, 'disconnecting'],
    ['connected', true, false, false, 'disconnecting'],
    ['connected', true, true, false, 'connected'],
    ['disconnected', true, false, false, 'connecting'],
    ['disconnected', true, false, true, 'error'],
    ['disconnected', false, true, false, 'disconnected'],
    ['connecting', false, false, false, 'connecting'],
    ['connecting', true, false, true, 'connecting'],
    ['disconnecting', true, true, false, 'disconnecting'],
    ['error', true, true, false, 'error'],
  ] as const)('%s, enabled %s, current %s, start failed %s: %s', (wg, enabled, current, failed, shown) => {
    expect(deriveState(wg, enabled, current, failed)).toBe(shown);
  });
});

describe('VPN store reconciler', () => {
  it('starts the chosen tunnel on a press, looks up the address and refreshes', async () => {
    const { store, adapter, refreshes, lookups } = await makeStore();
    expect(adapter.calls).toEqual([]);
    await store.updateSettings({ reason: 'switch-press', enabled: true });
    expect(adapter.calls).toEqual(['start']);
    expect(adapter.started[0]?.peer.endpoint).toBe('198.51.100.1:51820');
    expect(store.activeConfig).toEqual(store.wantedConfig);
    expect(refreshes).toEqual(['vpn.enabled']);
    expect(lookups).toHaveBeenCalledWith(true);
    report(store, 'connected');
    expect(store.state).toBe('connected');
    expect(store.isConnected).toBe(true);
    await store.updateSettings({ reason: 'switch-press', enabled: false });
    expect(adapter.calls).toEqual(['start', 'stop']);
    expect(refreshes).toEqual(['vpn.enabled', 'vpn.disabled']);
    expect(lookups).toHaveBeenCalledTimes(2);
    expect(store.activeConfig).toBeNull();
  });

  it('with an empty server list a press shows the error, and a later list starts the tunnel if still on', async () => {
    const { store, adapter, toasts } = await makeStore({ data: { locations: [], wireguard: DATA.wireguard } });
    await store.updateSettings({ reason: 'switch-press', enabled: true });
    expect(adapter.calls).toEqual([]);
    expect(toasts).toEqual(['Error: Internal VPN config issue.']);
    expect(store.state).toBe('error');
    report(store, 'error', 'boom');
    expect(toasts).toEqual(['Error: Internal VPN config issue.', 'Error: boom']); // the daemon's own report too
    report(store, 'disconnected');
    await settle();
    await store.setData({ locations: DATA.locations });
    expect(adapter.calls).toEqual(['start']);
    expect(store.state).toBe('connecting');
    await store.setData({ locations: [] });
    expect(store.locations.size).toBe(0);
    expect(store.data.wireguard).toEqual(DATA.wireguard);
    expect(adapter.calls).toEqual(['start']); // the running tunnel stays
    expect(store.activeConfig).not.toBeNull();
  });

  it('with an empty server list, switched off again, a later list starts nothing', async () => {
    const { store, adapter } = await makeStore({ data: { locations: [] } });
    await store.updateSettings({ reason: 'switch-press', enabled: true });
    await store.updateSettings({ reason: 'dropdown', enabled: false, id: 'at' });
    expect(store.state).toBe('disconnected');
    await store.setData({ locations: DATA.locations });
    expect(adapter.calls).toEqual([]);
  });

  it.each([
    { changes: [{ enabled: false }], calls: ['start', 'stop'], endpoint: null },
    { changes: [{ enabled: false }, { enabled: true }], calls: ['start'], endpoint: '198.51.100.1:51820' },
    { changes: [{ id: 'at' }], calls: ['start', 'stop', 'start'], endpoint: '192.0.2.10:51820' },
  ])('the last press wins over a start under way: $changes', async ({ changes, calls, endpoint }) => {
    const { store, adapter, refreshes } = await makeStore();
    const answer = deferred<boolean>();
    adapter.startAnswer = () => answer.promise;
    const first = store.updateSettings({ reason: 'switch-press', enabled: true });
    await settle();
    const debug = vi.spyOn(store.logger, 'debug');
    for (const change of changes) await store.updateSettings({ reason: 'switch-press', ...change });
    expect(debug).toHaveBeenCalledWith('ensureState updateSettings: already in progress, running again after it');
    adapter.startAnswer = async () => true;
    answer.resolve(true);
    await first;
    expect(adapter.calls).toEqual(calls);
    expect(store.activeConfig?.peer.endpoint ?? null).toBe(endpoint);
    expect(refreshes.includes('vpn.disabled')).toBe(endpoint === null);
    report(store, endpoint ? 'connected' : 'disconnected');
    expect(store.state).toBe(endpoint ? 'connected' : 'disconnected');
  });

  it('stops once although the daemon reports the tunnel up until its stop shows', async () => {
    const { store, adapter, refreshes } = await makeStore({ enabled: true });
    report(store, 'connected');
    await store.updateSettings({ reason: 'switch-press', enabled: false });
    // The refresh after the stop answers before the next poll.
    await store.setData({ locations: DATA.locations });
    await settle();
    expect(adapter.calls).toEqual(['start', 'stop']);
    report(store, 'disconnecting');
    report(store, 'disconnected');
    await settle();
    expect(adapter.calls).toEqual(['start', 'stop']);
    // Up again without the page: brought down again.
    report(store, 'connected');
    await settle();
    expect(adapter.calls).toEqual(['start', 'stop', 'stop']);
    expect(refreshes).toEqual(['vpn.enabled', 'vpn.disabled', 'vpn.disabled']);
  });

  it.each([
    ['reported at start-up', 'connected'],
    ['reported at start-up', 'connecting'],
    ['reported later', 'connected'],
  ] as const)('switched off, a tunnel %s as %s is brought down', async (when, state) => {
    const { store, adapter, refreshes } = await makeStore({
      initialState: when === 'reported at start-up' ? state : null,
    });
    if (when === 'reported later') {
      report(store, state);
      await settle();
    }
    expect(adapter.calls).toEqual(['stop']);
    expect(refreshes).toEqual(['vpn.disabled']);
    report(store, 'disconnecting');
    report(store, 'disconnected');
    await settle();
    expect(store.state).toBe('disconnected');
    expect(adapter.calls).toEqual(['stop']);
  });

  it('shows one toast per new daemon error text and starts again when the daemon leaves the error', async () => {
    const { store, adapter, toasts } = await makeStore({ enabled: true });
    expect(adapter.calls).toEqual(['start']);
    for (let i = 0; i < 3; i++) report(store, 'error', 'handshake timed out');
    expect(toasts).toEqual(['Error: handshake timed out']);
    expect(store.activeConfig).toBeNull();
    report(store, 'error', 'no route to host');
    expect(toasts).toEqual(['Error: handshake timed out', 'Error: no route to host']);
    report(store, 'disconnected');
    await settle();
    expect(adapter.calls).toEqual(['start', 'start']);
  });

  it('reports "Temporary not available" at each run while the daemon is unreachable', async () => {
    const { store, adapter, toasts, refreshes } = await makeStore({ enabled: true });
    report(store, 'connected');
    report(store, 'no-daemon');
    expect(store.state).toBe('error');
    expect(store.activeConfig).toBeNull();
    await store.setData({ locations: DATA.locations });
    await store.setData({ locations: DATA.locations });
    expect(toasts).toEqual(['Error: Temporary not available', 'Error: Temporary not available']);
    expect(store.wireguardError).toBe('Temporary not available');
    expect(adapter.calls).toEqual(['start']); // nothing is sent to an unreachable daemon
    expect(refreshes).toEqual(['vpn.enabled']);
    // Back: the first status report starts the tunnel again without a press.
    report(store, 'disconnected');
    await settle();
    expect(adapter.calls).toEqual(['start', 'start']);
  });

  it('fails the start with "Internal VPN config issue." when no configuration can be built', async () => {
    const { store, adapter, toasts } = await makeStore({ data: { locations: DATA.locations } as never });
    await store.updateSettings({ reason: 'switch-press', enabled: true });
    expect(adapter.calls).toEqual([]);
    expect(toasts).toEqual(['Error: Internal VPN config issue.']);
    expect(store.state).toBe('error');
  });

  it('shows a rejected start as an error until the next start', async () => {
    const { store, adapter, toasts } = await makeStore();
    adapter.startAnswer = async () => (store.onError('Failed to start VPN'), false);
    await store.updateSettings({ reason: 'switch-press', enabled: true });
    expect(toasts).toEqual(['Error: Failed to start VPN']);
    expect(store.activeConfig).toBeNull();
    expect(store.state).toBe('error');
    adapter.startAnswer = async () => true;
    report(store, 'connecting');
    await settle();
    expect(adapter.calls).toEqual(['start', 'start']);
    expect(store.wireguardError).toBeNull();
  });

  const hostile = (wireguard: object, key = KEY(1)) => ({
    locations: [country('de', [city('de-fra', [server('de-fra-1', '198.51.100.1', key)])])],
    wireguard: { ...WIREGUARD, ...wireguard },
  });
  it.each([
    ['an address with a line after it', 'reply', hostile({ addresses: ['10.66.0.2/32\nPostUp = touch /tmp/x'] })],
    ['a peer address with a section', 'reply', hostile({ peerAddresses: ['10.66.0.1/32\n[Peer]'] })],
    ['a server key with a comma', 'reply', hostile({}, `${KEY(1).slice(0, 43)},`)],
    ['an address with a line after it', 'storage', hostile({ addresses: ['10.66.0.2/32\nPostUp = x'] })],
  ])('refuses %s from %s: no start, "Failed to start VPN"', async (_, from, data) => {
    const { store, adapter, toasts } = await makeStore({ data: from === 'storage' ? data : DATA });
    if (from === 'reply') {
      const reply = apiInfosSchema.response.safeParse({ user: null, vpn: data });
      expect(reply.success).toBe(true); // the account's part of the reply is not lost
      await store.onInfoUpdate(reply.data);
    }
    await store.updateSettings({ reason: 'switch-press', enabled: true });
    expect(adapter.calls).toEqual([]);
    expect(toasts).toEqual(['Error: Failed to start VPN']);
    expect(store.state).toBe('error');
    expect(store.locations.has('de-fra-1')).toBe(true); // the server list itself is kept
  });

  // Each way a start fails before a tunnel exists; `fail` brings the store there with the switch on.
  const HOSTILE = hostile({ addresses: ['10.66.0.2/32\nPostUp = x'] });
  const failures: {
    cause: string;
    options: Parameters<typeof makeStore>[0];
    fail: (s: VpnStore, a: ScriptedAdapter) => Promise<void>;
    sent: string[];
    // What the Off press asks of the daemon.
    off: string[];
  }[] = [
    {
      cause: 'no server list',
      options: { data: { locations: [], wireguard: WIREGUARD } },
      fail: (s) => s.updateSettings({ reason: 'switch-press', enabled: true }),
      sent: [],
      off: [],
    },
    {
      cause: 'refused WireGuard data',
      options: { data: HOSTILE },
      fail: (s) => s.updateSettings({ reason: 'switch-press', enabled: true }),
      sent: [],
      off: [],
    },
    {
      cause: 'a start the native side rejects',
      options: {},
      fail: async (s, a) => {
        a.startAnswer = async () => (s.onError('Failed to start VPN'), false);
        await s.updateSettings({ reason: 'switch-press', enabled: true });
        a.startAnswer = async () => true;
      },
      sent: ['start'],
      off: [],
    },
    ...[
      ['no server list', { locations: [] }],
      ['a server list', DATA],
    ].map(([list, data]) => ({
      cause: `a key pair that cannot be made, with ${list as string}`,
      options: { keypair: false, data },
      // It keeps failing: switching off must not need it, beyond the one try of the settings change.
      fail: async (s: VpnStore, a: ScriptedAdapter) => {
        a.keypairAnswer = async () => {
          throw new Error('Failed to generate keypair: key generation failed');
        };
        await expect(s.updateSettings({ reason: 'switch-press', enabled: true })).rejects.toThrow('keypair');
      },
      sent: ['keypair'],
      off: ['keypair'],
    })),
    {
      cause: "the daemon's error state",
      options: { enabled: true },
      fail: async (s) => report(s, 'error', 'handshake timed out'),
      sent: ['start'],
      off: ['stop'],
    },
  ];
  it.each(failures)('after $cause a press switches off, and good data later starts nothing', async (c) => {
    const { store, adapter, toasts } = await makeStore(c.options);
    await c.fail(store, adapter);
    expect(store.settings.enabled).toBe(true);
    expect(store.state).toBe('error');
    expect(toasts).toHaveLength(1);
    expect(adapter.calls).toEqual(c.sent);
    await store.updateSettings({ reason: 'switch-press', enabled: false }).catch(() => {});
    expect(store.settings.enabled).toBe(false);
    expect(KeyValueStorage.getObj<{ enabled: boolean }>('vpn.settings')?.enabled).toBe(false);
    // The daemon holding a failed tunnel is sent the stop, which is what clears it.
    expect(adapter.calls).toEqual([...c.sent, ...c.off]);
    if (store.wireguardState === 'error') {
      report(store, 'disconnected');
      await settle();
    }
    expect(store.state).toBe('disconnected');
    expect(store.wireguardError).toBeNull();
    expect(toasts).toHaveLength(1);
    const tunnelCalls = () => adapter.calls.filter((call) => call !== 'keypair');
    const before = tunnelCalls();
    await store.setData({ ...DATA, wireguard: { ...WIREGUARD, port: 51821 } });
    report(store, 'disconnected');
    await settle();
    expect(tunnelCalls()).toEqual(before);
    expect(store.state).toBe('disconnected');
  });

  it('keeps a running tunnel when the refreshed WireGuard data is refused, and replaces it only for good new data', async () => {
    const { store, adapter, toasts, refreshes } = await makeStore({ enabled: true });
    report(store, 'connected');
    const running = store.activeConfig;
    const reply = apiInfosSchema.response.parse({ user: null, vpn: HOSTILE });
    expect(reply.vpn?.wireguard).toBeNull();
    await store.onInfoUpdate({ ...reply, vpn: { ...reply.vpn, locations: DATA.locations } });
    report(store, 'connected');
    await settle();
    expect(toasts).toEqual([]);
    expect(store.activeConfig).toBe(running);
    expect(store.state).toBe('connected');
    expect([store.isActivated, store.isConnected]).toEqual([true, true]);
    expect((await store.getMetadata()).state).toBe('connected');
    expect(adapter.calls).toEqual(['start']);
    // The same good data again: the running tunnel is the wanted one.
    await store.setData(DATA);
    expect(adapter.calls).toEqual(['start']);
    expect(store.state).toBe('connected');
    // Refused again, then good data that differs: stop, then start.
    await store.setData({ wireguard: null } as never);
    await store.setData({ wireguard: { ...WIREGUARD, port: 51821 } });
    expect(adapter.calls).toEqual(['start', 'stop', 'start']);
    expect(adapter.started[1]?.peer.endpoint).toBe('198.51.100.1:51821');
    expect(toasts).toEqual([]);
    expect(refreshes).toEqual(['vpn.enabled', 'vpn.enabled']);
  });

  // Roads on which the page no longer holds the configuration of the tunnel the daemon runs.
  it.each([
    {
      road: 'a restart with the refused data stored and the daemon still connected',
      options: { enabled: true, data: HOSTILE, initialState: 'connected' as const },
      reach: async () => {},
      toasts: [],
    },
    {
      road: 'the daemon lost while refused data came, and back still connected',
      options: { enabled: true },
      reach: async (s: VpnStore) => {
        report(s, 'connected');
        report(s, 'no-daemon');
        await s.setData({ wireguard: null } as never);
        report(s, 'connected');
        await settle();
      },
      // Told while it was unreachable, as at any run then.
      toasts: ['Error: Temporary not available'],
    },
  ])('keeps the tunnel the daemon runs after $road', async ({ options, reach, toasts: told }) => {
    const { store, adapter, toasts } = await makeStore(options);
    await reach(store);
    const sent = [...adapter.calls];
    report(store, 'connected', null);
    await store.setData({ locations: DATA.locations });
    await settle();
    expect(store.wantedConfig).toBeNull();
    expect(toasts).toEqual(told);
    expect([store.state, store.wireguardError]).toEqual(['connected', null]);
    expect([store.isActivated, store.isConnected]).toEqual([true, true]);
    const meta = await store.getMetadata();
    expect([meta.isActivated, meta.isConnected, meta.state]).toEqual([true, true, 'connected']);
    expect(adapter.calls).toEqual(sent);
    // Good data that builds a tunnel replaces it; switched off, it is stopped.
    await store.setData({ wireguard: { ...WIREGUARD, port: 51821 } });
    expect(adapter.calls.slice(sent.length)).toEqual(['start']);
    expect(adapter.started.at(-1)?.peer.endpoint).toBe('198.51.100.1:51821');
    await store.setData({ wireguard: null } as never);
    await store.updateSettings({ reason: 'switch-press', enabled: false });
    expect(adapter.calls.slice(sent.length)).toEqual(['start', 'stop']);
    expect(toasts).toEqual(told);
  });

  it('after sign-out makes a new key pair and replaces the running tunnel by one with it', async () => {
    const { store, adapter } = await makeStore({ enabled: true });
    expect(adapter.started[0]?.interface.privateKey).toBe(KEY(2));
    await store.updateSettings({ reason: 'userLogout', keypair: null });
    // The generation ends its own run; the next trigger replaces the tunnel.
    expect(store.settings.keypair?.privateKey).toBe(KEY(11));
    report(store, 'connected');
    await settle();
    expect(adapter.calls).toEqual(['start', 'keypair', 'stop', 'start']);
    expect(adapter.started[1]?.interface.privateKey).toBe(KEY(11));
    const stored = localStorage.getItem('vpn.settings') ?? '';
    expect(stored.startsWith('kv1:') && !stored.includes(KEY(11))).toBe(true); // sealed, not in the clear
  });

  it('switches a running tunnel off although no new key pair can be made after sign-out', async () => {
    const { store, adapter, toasts } = await makeStore({ enabled: true });
    report(store, 'connected');
    adapter.keypairAnswer = async () => {
      throw new Error('Failed to generate keypair: key generation failed');
    };
    await expect(store.updateSettings({ reason: 'userLogout', keypair: null })).rejects.toThrow('keypair');
    expect(store.state).toBe('connected'); // the tunnel with the old key stays until switched off
    // The Off press: one try for the key pair, the stop, and nothing shown.
    await expect(store.updateSettings({ reason: 'switch-press', enabled: false })).rejects.toThrow('keypair');
    expect(adapter.calls).toEqual(['start', 'keypair', 'keypair', 'stop']);
    expect(store.activeConfig).toBeNull();
    expect([toasts, store.wireguardError]).toEqual([[], null]);
    report(store, 'disconnected');
    await settle();
    expect(store.state).toBe('disconnected');
    expect(adapter.calls).toHaveLength(4);
  });

  it('an Off press while the On press still waits for its key pair shares that one try and shows nothing', async () => {
    const { store, adapter, toasts } = await makeStore({ keypair: false });
    const answer = deferred<WireGuardKeypair>();
    adapter.keypairAnswer = () => answer.promise;
    const on = store.updateSettings({ reason: 'switch-press', enabled: true });
    const off = store.updateSettings({ reason: 'switch-press', enabled: false });
    answer.resolve(Promise.reject(new Error('Failed to generate keypair: key generation failed')) as never);
    await Promise.allSettled([on, off]);
    await settle();
    expect([adapter.calls, toasts, store.wireguardError, store.state]).toEqual([['keypair'], [], null, 'disconnected']);
  });

  it('makes one key pair when the refresh and the first run both find none', async () => {
    const { store, adapter } = await makeStore({ keypair: false, data: { locations: [] } as never });
    const answer = deferred<WireGuardKeypair>();
    adapter.keypairAnswer = () => answer.promise;
    const meta = store.getMetadata();
    const run = store.updateSettings({ reason: 'switch-press', enabled: true });
    const data = store.setData(DATA);
    answer.resolve({ privateKey: KEY(12), publicKey: KEY(13) });
    const [m] = await Promise.all([meta, run, data]);
    expect(adapter.calls).toEqual(['keypair', 'start']);
    expect(m.wireguard).toEqual({ publicKey: KEY(13) });
    expect(adapter.started.at(-1)?.interface.privateKey).toBe(KEY(12));
    expect(m.engines).toEqual(['wireguard']);
  });

  it('defers the key pair while the daemon is unreachable and fails a run whose generation fails', async () => {
    const { store, adapter, toasts } = await makeStore({ keypair: false, data: { locations: [] } as never });
    report(store, 'no-daemon');
    expect(await store.ensureKeypair()).toBe(false);
    expect(adapter.calls).toEqual([]);
    report(store, 'disconnected');
    adapter.keypairAnswer = async () => {
      throw new Error('Failed to generate keypair: key generation failed');
    };
    // Switched off, a run needs no key pair.
    await store.setData(DATA);
    expect([adapter.calls, toasts]).toEqual([[], []]);
    const failed = 'Error: Failed to generate keypair: key generation failed';
    await expect(store.updateSettings({ reason: 'switch-press', enabled: true })).rejects.toThrow(
      'Failed to generate keypair',
    );
    expect(store.settings.enabled).toBe(true);
    expect(toasts).toEqual([failed]);
    // Switched on, a run tries again and tells.
    await store.setData({ wireguard: { ...WIREGUARD, port: 51821 } });
    expect([adapter.calls, toasts]).toEqual([
      ['keypair', 'keypair'],
      [failed, failed],
    ]);
  });

  it('clears a held error when switched off, not when switched on', async () => {
    const { store } = await makeStore({ enabled: true });
    report(store, 'error', 'x');
    const on = store.updateSettings({ reason: 'switch-press', enabled: true });
    expect(store.wireguardError).toBe('x');
    await on; // the restart clears it in its own step
    report(store, 'error', 'y');
    const off = store.updateSettings({ reason: 'switch-press', enabled: false });
    expect(store.wireguardError).toBeNull();
    await off;
  });

  it('never writes the private key into its log line', async () => {
    const { store } = await makeStore();
    const debug = vi.spyOn(store.logger, 'debug');
    await store.updateSettings({ reason: 'generateKeypair', keypair: { privateKey: KEY(30), publicKey: KEY(31) } });
    const line = String(debug.mock.calls[0]?.[0]);
    expect(line).toMatch(/^Update settings \(generateKeypair\): /);
    expect(line).not.toContain(KEY(30));
  });
});

describe('daemon adapter', () => {
  function adapterWith(answers: Partial<Record<keyof DaemonClient, (...a: unknown[]) => unknown>>) {
    const client = new DaemonClient();
    const sent: string[] = [];
    for (const [name, fn] of Object.entries(answers)) {
      vi.spyOn(client, name as keyof DaemonClient).mockImplementation(async (...a: unknown[]) => {
        sent.push(name);
        return fn(...a) as never;
      });
    }
    const store = {
      reports: [] as { state: WireguardState; error: string | null }[],
      errors: [] as string[],
      speed: {
        rx: {
          value: -1,
          set(v: number) {
            this.value = v;
          },
        },
        tx: {
          value: -1,
          set(v: number) {
            this.value = v;
          },
        },
      },
      onStateChanged(r: { state: WireguardState; error: string | null }) {
        this.reports.push(r);
      },
      onError(t: string) {
        this.errors.push(t);
      },
    };
    return { adapter: new WireGuardAdapter(store, client), store, sent };
  }

  it.each([
    [{ state: 'Error', error: 'tunnel failed' }, 'error', 'tunnel failed'],
    [{ state: 'Handshaking', error: null }, 'connecting', null],
    [{ state: 'Reconnecting', error: '' }, 'connecting', null],
    [{ state: 'Disconnecting', error: null, rx_bandwidth: 5, tx_bandwidth: 5 }, 'disconnecting', null],
  ])('maps %j', (status, state, error) => {
    const { adapter, store } = adapterWith({});
    adapter.handleStatusUpdate(status as VeltoConnectionStatus);
    expect(store.reports).toEqual([{ state, error }]);
    expect(store.speed.rx.value).toBe(-1);
  });

  it('feeds the meters from "Connected" and refuses an unknown state', () => {
    const { adapter, store } = adapterWith({});
    adapter.handleStatusUpdate({ state: 'Connected', error: null, rx_bandwidth: 2048, tx_bandwidth: null });
    expect([store.speed.rx.value, store.speed.tx.value]).toEqual([2048, -1]);
    expect(() => adapter.handleStatusUpdate({ state: 'Paused', error: null, rx_bandwidth: 1 })).toThrow(
      'Unknown connection state: Paused',
    );
    expect(store.reports).toHaveLength(1);
    expect(store.speed.rx.value).toBe(2048);
  });

  it('does not connect after a rejected configuration and reports "Failed to start VPN"', async () => {
    const { adapter, store, sent } = adapterWith({
      setConfig: () => Promise.reject('invalid args `config` for command `vpn_set_config`: bad endpoint'),
      connect: () => 'Connected',
    });
    const config = {
      interface: { privateKey: KEY(1), addresses: [], mtu: 1420, dns: [] },
      peer: { publicKey: KEY(2), presharedKey: '', endpoint: 'x', persistentKeepalive: 25, allowedIps: [] },
    };
    expect(await adapter.start(config as unknown as WireGuardConfig)).toBe(false);
    expect(sent).toEqual(['setConfig']);
    expect(store.errors).toEqual(['Failed to start VPN']);
  });

  it('swallows a rejected stop and renames the key pair members', async () => {
    const { adapter } = adapterWith({
      disconnect: () => Promise.reject('Daemon connection lost'),
      generateKeypair: () => ({ private_key: KEY(1), public_key: KEY(2) }),
    });
    await expect(adapter.stop()).resolves.toBeUndefined();
    await expect(adapter.generateKeypair()).resolves.toEqual({ privateKey: KEY(1), publicKey: KEY(2) });
  });

  it('reports "no-daemon" once and stops polling until the daemon is back', async () => {
    vi.useFakeTimers();
    window.__VELTO_INTERNALS__ = {} as never; // the bridge is there; the client is scripted
    try {
      const handlers: Record<string, (p: unknown) => void> = {};
      const { adapter, store, sent } = adapterWith({
        getStatus: () => ({ state: 'Disconnected', error: null }),
        onDaemonConnection: (h) => ((handlers.connection = h as never), async () => {}),
        onStatusSync: (h) => ((handlers.sync = h as never), async () => {}),
      });
      // The store ignores repeated reports; so does this stand-in.
      const seen = new Set<string>();
      store.onStateChanged = function (r) {
        if (!seen.has(r.state)) this.reports.push(r);
        seen.clear();
        seen.add(r.state);
      };
      await adapter.init();
      const polls = () => sent.filter((s) => s === 'getStatus').length;
      expect(polls()).toBe(1);
      await vi.advanceTimersByTimeAsync(3000);
      expect(polls()).toBe(3);
      handlers.connection?.({ connected: false });
      handlers.connection?.({ connected: false });
      await vi.advanceTimersByTimeAsync(6000);
      expect(polls()).toBe(3);
      expect(store.reports.map((r) => r.state)).toEqual(['disconnected', 'no-daemon']);
      handlers.connection?.({ connected: true });
      expect(polls()).toBe(3); // no pull at once
      await vi.advanceTimersByTimeAsync(1500);
      expect(polls()).toBe(4);
      handlers.sync?.({ state: 'Connected', error: null, rx_bandwidth: 7, tx_bandwidth: 8 });
      expect(store.speed.tx.value).toBe(8);
      await adapter.terminate();
      await vi.advanceTimersByTimeAsync(3000);
      expect(polls()).toBe(4);
    } finally {
      vi.useRealTimers();
      delete window.__VELTO_INTERNALS__;
    }
  });
});
