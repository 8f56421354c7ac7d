import { render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { Logger } from '../../services/logger';
import { LocaleStore } from '../../stores/LocaleStore';
import { OtaUpdateStore } from '../../stores/OtaUpdateStore';
import { RootStore, type StoreMakers } from '../../stores/RootStore';
import { RootStoreProvider, useRootStore } from '../../stores/RootStoreContext';
import type { Store } from '../../stores/types';

type Calls = string[];

function fakeStore(
  name: string,
  calls: Calls,
  opts: { failIn?: string; meta?: unknown; hooks?: string[] } = {},
): Store {
  const hooks = opts.hooks ?? ['preinit', 'init', 'postinit', 'terminate', 'reset', 'getMetadata', 'onInfoUpdate'];
  const store: Record<string, unknown> = { storeName: name };
  for (const hook of ['init', ...hooks]) {
    store[hook] = async (arg?: unknown) => {
      calls.push(`${hook}:${name}`);
      if (opts.failIn === hook) throw new Error(`${name} broke`);
      if (hook === 'getMetadata') return opts.meta;
      if (hook === 'preinit') expect(arg).toBeInstanceOf(RootStore);
      return undefined;
    };
  }
  return store as unknown as Store;
}

function makeRoot(makers: StoreMakers, isVelto = true) {
  return new RootStore('main', new LocaleStore(), new OtaUpdateStore(), makers, isVelto);
}

function allMakers(calls: Calls, failing?: { store: string; hook: string }): StoreMakers {
  const opt = (name: string) => ({
    failIn: failing?.store === name ? failing.hook : undefined,
    meta: name === 'user' ? undefined : { from: name },
  });
  return {
    device: () => fakeStore('device', calls, opt('device')),
    app: () => fakeStore('app', calls, opt('app')),
    user: () => fakeStore('user', calls, opt('user')),
    veltoUpdate: () => fakeStore('veltoUpdate', calls, opt('veltoUpdate')),
    vpn: () => fakeStore('vpn', calls, opt('vpn')),
  };
}

const ORDER = ['log', 'i18n', 'update', 'device', 'app', 'toast', 'user', 'veltoUpdate', 'vpn'];

describe('RootStore', () => {
  it('holds the stores in their fixed order, veltoUpdate only inside the program', () => {
    expect(makeRoot(allMakers([])).all.map((s) => s.storeName)).toEqual(ORDER);
    const outside = makeRoot(allMakers([]), false);
    expect(outside.all.map((s) => s.storeName)).toEqual(ORDER.filter((n) => n !== 'veltoUpdate'));
    expect(outside.veltoUpdate).toBeNull();
    expect(outside.runlevel).toBe('boot');
  });

  it('runs preinit, init and postinit in list order and ends running', async () => {
    const calls: Calls = [];
    const root = makeRoot(allMakers(calls));
    const seen: string[] = [];
    const log = vi.spyOn(console, 'log').mockImplementation(() => {});
    await root.init();
    expect(root.isStarted).toBe(true);
    expect(root.runlevel).toBe('running');
    const fakes = ['device', 'app', 'user', 'veltoUpdate', 'vpn'];
    expect(calls).toEqual([
      ...fakes.map((n) => `preinit:${n}`),
      ...fakes.map((n) => `init:${n}`),
      ...fakes.map((n) => `postinit:${n}`),
    ]);
    // Debug lines reach only the ring; the ring is linked by log's init, so the first
    // record is the init of the store after it.
    const messages = root.log.logs.map((r) => r.message);
    expect(messages[0]).toBe('Running init on i18n');
    expect(messages).toContain('Running postinit on vpn');
    expect(messages.at(-1)).toBe('RootStore initialized');
    expect(root.log.logs.at(-1)?.tag).toBe('[main]root');
    for (const call of log.mock.calls) seen.push(String(call[0]));
    expect(seen.some((l) => l.includes('Running'))).toBe(false);
    expect(seen.some((l) => l.includes('[main]root: RootStore initialized'))).toBe(true);
    Logger.store = null;
  });

  it.each([
    { store: 'app', hook: 'preinit', runlevel: 'preinit' },
    { store: 'device', hook: 'init', runlevel: 'init' },
    { store: 'user', hook: 'postinit', runlevel: 'postinit' },
  ])('stops at a failing $hook of $store', async ({ store, hook, runlevel }) => {
    const calls: Calls = [];
    const root = makeRoot(allMakers(calls, { store, hook }));
    const log = vi.spyOn(console, 'log').mockImplementation(() => {});
    await expect(root.init()).rejects.toThrow(`${store} broke`);
    expect(root.runlevel).toBe(runlevel);
    expect(root.isStarted).toBe(false);
    const failedAt = calls.indexOf(`${hook}:${store}`);
    expect(calls.length).toBe(failedAt + 1);
    const errorLine = log.mock.calls.find((c) => String(c[0]).includes(`Error running ${hook} for ${store}:`));
    expect(errorLine?.[1]).toBeInstanceOf(Error);
    Logger.store = null;
  });

  it('terminates in reverse order and ends off', async () => {
    const calls: Calls = [];
    const root = makeRoot(allMakers(calls));
    await root.terminate();
    expect(calls).toEqual(['vpn', 'veltoUpdate', 'user', 'app', 'device'].map((n) => `terminate:${n}`));
    expect(root.runlevel).toBe('off');
  });

  it('leaves runlevel at terminate when a terminate hook fails', async () => {
    const root = makeRoot(allMakers([], { store: 'user', hook: 'terminate' }));
    await expect(root.terminate()).rejects.toThrow('user broke');
    expect(root.runlevel).toBe('terminate');
  });

  it('builds the metadata record in list order, leaving out stores that return nothing', async () => {
    const root = makeRoot(allMakers([]));
    const meta = await root.getMetadata();
    expect(Object.keys(JSON.parse(JSON.stringify(meta)))).toEqual([
      'root',
      'log',
      'i18n',
      'device',
      'app',
      'veltoUpdate',
      'vpn',
    ]);
    expect(meta.root).toEqual({ type: 'main', runlevel: 'boot' });
    expect(meta.i18n).toEqual({ locale: 'en_US' });
    expect(meta.log).toEqual({ logCount: 0, maxLogs: 500 });
  });

  it('hands reset and info updates to the stores that have them, in list order', async () => {
    const calls: Calls = [];
    const root = makeRoot(allMakers(calls));
    await root.onInfoUpdate({ user: null });
    expect(calls).toEqual(['device', 'app', 'user', 'veltoUpdate', 'vpn'].map((n) => `onInfoUpdate:${n}`));
    calls.length = 0;
    await root.reset();
    expect(calls).toEqual(['device', 'app', 'user', 'veltoUpdate', 'vpn'].map((n) => `reset:${n}`));
  });

  it('useRootStore throws outside a provider and returns the store inside', () => {
    const root = makeRoot({});
    function Probe() {
      return <span>{useRootStore().type}</span>;
    }
    vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(() => render(<Probe />)).toThrow('useRootStore must be used within a RootStoreProvider.');
    render(
      <RootStoreProvider root={root}>
        <Probe />
      </RootStoreProvider>,
    );
    expect(screen.getByText('main')).toBeTruthy();
  });
});
