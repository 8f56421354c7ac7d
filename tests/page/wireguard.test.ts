import { describe, expect, it, vi } from 'vitest';
import { formatBytes } from '../../services/formatBytes';
import { buildWireGuardConfig, toVpnConfig, TUNNELED_IPV4 } from '../../services/wireguard/config';
import { buildLocationIndex, getEndpoints } from '../../services/wireguard/endpoints';
import { logger } from '../../services/wireguard/logger';
import type { ChosenEndpoint, VpnSettings } from '../../services/wireguard/types';
import { GeoIPStore } from '../../stores/GeoIPStore';
import { country, DATA, KEY, server, TREE, WIREGUARD } from './vpnFixtures';

const SETTINGS: VpnSettings = {
  enabled: true,
  id: 'de',
  backgroundRestart: false,
  keypair: { privateKey: KEY(2), publicKey: KEY(3) },
};

function chooser(tree = TREE) {
  const store = { locations: buildLocationIndex(tree), stickyId: null as string | null, setStickyId: vi.fn() };
  store.setStickyId.mockImplementation((id: string | null) => (store.stickyId = id));
  return store;
}

describe('location index', () => {
  it('lists nodes in tree order; a repeated id keeps its first place and takes the later value', () => {
    const dup = [
      country('de', [{ type: 'city', id: 'x', name: 'first', children: [] }]),
      country('at', [{ type: 'city', id: 'at-vie', name: 'Vie', children: [server('x')] }]),
    ];
    const index = buildLocationIndex(dup);
    expect([...index.keys()]).toEqual(['de', 'x', 'at', 'at-vie']);
    expect(index.get('x')?.server?.id).toBe('x');
    expect(index.get('x')?.country.id).toBe('at');
  });
});

describe('server choice', () => {
  it.each([
    // [selection, sticky, server, result id, mode]
    [null, null, 'de-fra-1', null, 'non-sticky'],
    [null, 'us-nyc-1', 'us-nyc-1', null, 'sticky'],
    ['de', null, 'de-fra-1', 'de', 'non-sticky'],
    ['de', 'de-fra-2', 'de-fra-2', 'de', 'sticky'],
    ['de', 'at-vie-1', 'de-fra-1', 'de', 'non-sticky'],
    ['de-fra', 'de-fra-2', 'de-fra-2', 'de-fra', 'sticky'],
    ['de-ber', null, 'de-fra-1', 'de-ber', 'non-sticky'],
    ['us-nyc-2', 'us-nyc-1', 'us-nyc-2', 'us-nyc-2', 'non-sticky'],
    ['de-muc', 'de-fra-2', 'de-fra-2', 'de', 'sticky'],
    ['de-muc', 'at-vie-1', 'de-fra-1', 'de', 'non-sticky'],
    ['DE-MUC', 'at-vie-1', 'at-vie-1', 'DE-MUC', 'sticky'],
    ['fr-par', null, 'de-fra-1', 'fr', 'non-sticky'],
    ['gone', 'vanished', 'de-fra-1', 'gone', 'non-sticky'],
  ])('selection %s with sticky %s gives %s', (id, sticky, expected, resultId, mode) => {
    const store = chooser();
    const info = vi.spyOn(logger, 'info');
    const chosen = getEndpoints({ store, id, stickyId: sticky });
    expect(chosen?.server.id).toBe(expected);
    expect(chosen?.id).toBe(resultId);
    expect(chosen?.ping).toBe(0);
    expect(store.stickyId).toBe(expected);
    expect(info).toHaveBeenCalledWith(
      expect.stringMatching(new RegExp(`^Selected server ${expected} via ID .* \\(${mode}\\)$`)),
    );
  });

  it("logs the remaining path and builds the label from the server's own entry", () => {
    const info = vi.spyOn(logger, 'info');
    const chosen = getEndpoints({ store: chooser(), id: 'de-ber', stickyId: null });
    expect(info).toHaveBeenCalledWith('Selected server de-fra-1 via ID de-ber and path de (non-sticky)');
    expect(chosen).toMatchObject({ label: 'DE, fra, DE-FRA-1', flag: 'DE' });
    getEndpoints({ store: chooser(), id: null, stickyId: null });
    expect(info).toHaveBeenLastCalledWith('Selected server de-fra-1 via ID null and path auto (non-sticky)');
  });

  it('gives null and stores nothing when the tree holds no server', () => {
    const store = chooser([country('de', []), country('at', [])]);
    expect(getEndpoints({ store, id: null, stickyId: 'x' })).toBeNull();
    expect(store.setStickyId).not.toHaveBeenCalled();
  });
});

function chosenFor(id: string | null): ChosenEndpoint {
  const c = getEndpoints({ store: chooser(), id, stickyId: null });
  if (!c) throw new Error('no server');
  return c;
}

describe('tunnel configuration', () => {
  it('builds the fixture configuration and its daemon record', () => {
    const config = buildWireGuardConfig(SETTINGS, DATA, chosenFor('de-fra-2'));
    expect(config).toEqual({
      enabled: true,
      backgroundRestart: false,
      keypair: SETTINGS.keypair,
      id: 'de-fra-2',
      label: 'DE, fra, DE-FRA-2',
      interface: { privateKey: KEY(2), addresses: ['10.8.0.2/32'], mtu: 1420, dns: ['10.8.0.1'] },
      peer: {
        publicKey: KEY(1),
        presharedKey: KEY(5),
        endpoint: '198.51.100.2:51820',
        persistentKeepalive: 25,
        allowedIps: ['10.8.0.1/32', ...TUNNELED_IPV4, '::/0'],
      },
    });
    expect(config?.peer.allowedIps).toHaveLength(34);
    const native = toVpnConfig(config!);
    expect(Object.keys(native)).toEqual([
      'private_key',
      'public_key',
      'preshared_key',
      'endpoint',
      'keepalive',
      'addresses',
      'allowed_ips',
      'dns',
      'mtu',
    ]);
    expect(native).toMatchObject({
      private_key: KEY(2),
      public_key: KEY(1),
      keepalive: 25,
      mtu: 1420,
      endpoint: '198.51.100.2:51820',
    });
    expect('keepalive' in toVpnConfig({ ...config!, peer: { ...config!.peer, persistentKeepalive: 0 } })).toBe(false);
  });

  it.each([
    ['no key pair', { ...SETTINGS, keypair: null }, DATA, 'warn', 'Missing required config data'],
    ['no WireGuard data', SETTINGS, { locations: TREE }, 'warn', 'Missing required config data'],
    ['a server without key', SETTINGS, DATA, 'error', 'No valid server found in endpoints'],
  ] as const)('gives null for %s', (_, settings, data, level, line) => {
    const spy = vi.spyOn(logger, level);
    const chosen = { ...chosenFor('de'), server: server('k', '192.0.2.1', null) };
    expect(buildWireGuardConfig(settings, data, chosen)).toBeNull();
    expect(spy).toHaveBeenCalledTimes(1);
    expect(spy).toHaveBeenCalledWith(line);
  });

  it('gives equal configurations for equal inputs and a new one for each changed input', () => {
    const base = buildWireGuardConfig(SETTINGS, DATA, chosenFor('de'));
    expect(buildWireGuardConfig({ ...SETTINGS }, { ...DATA, wireguard: { ...WIREGUARD } }, chosenFor('de'))).toEqual(
      base,
    );
    expect(
      buildWireGuardConfig({ ...SETTINGS, keypair: { privateKey: KEY(7), publicKey: KEY(8) } }, DATA, chosenFor('de')),
    ).not.toEqual(base);
    expect(buildWireGuardConfig(SETTINGS, DATA, chosenFor('de-fra'))).not.toEqual(base);
    expect(buildWireGuardConfig({ ...SETTINGS, enabled: false }, DATA, chosenFor('de'))).not.toEqual(base);
  });

  it('tunnels all of IPv4 but the five local and multicast ranges, without overlap', () => {
    const parse = (cidr: string) => {
      const [addr, bits] = cidr.split('/');
      const n = addr!.split('.').reduce((acc, o) => acc * 256 + Number(o), 0);
      const size = 2 ** (32 - Number(bits));
      expect(n % size).toBe(0);
      return [n, n + size] as const;
    };
    const excluded = ['0.0.0.0/8', '10.0.0.0/8', '172.16.0.0/12', '192.168.0.0/16', '224.0.0.0/3'];
    const ranges = [...TUNNELED_IPV4, ...excluded].map(parse).sort((a, b) => a[0] - b[0]);
    let next = 0;
    for (const [start, end] of ranges) {
      expect(start).toBe(next); // no gap, no overlap
      next = end;
    }
    expect(next).toBe(2 ** 32);
    expect(TUNNELED_IPV4).toHaveLength(32);
  });
});

describe('formatBytes', () => {
  it.each([
    [0, 1, '0 B'],
    [1, 1, '1.0 B'],
    [1023, 1, '1023.0 B'],
    [1024, 1, '1.0 KB'],
    [1536, 1, '1.5 KB'],
    [1536, 2, '1.50 KB'],
    [1280, 1, '1.3 KB'],
    [1048575, 1, '1024.0 KB'],
    [1048576, 1, '1.0 MB'],
    [410000, 1, '400.4 KB'],
    [1024 ** 5 * 3, 0, '3 PB'],
  ])('%d with %d decimals gives %s', (value, decimals, text) => {
    expect(formatBytes(value, decimals)).toBe(text);
  });
});

describe('GeoIP lookup', () => {
  function reply(status: number, body: unknown) {
    return {
      status,
      ok: status >= 200 && status < 300,
      text: () => (typeof body === 'string' ? body : JSON.stringify(body)),
    };
  }

  it('asks the endpoint with "connection: close" and takes only the four members', async () => {
    const http = vi.fn(async () => reply(200, { ip: '1.2.3.4', country: 'DE', city: 'Berlin', isp: 'X', lat: 1 }));
    const geo = new GeoIPStore(http as never, 'http://geo.test/json');
    await geo.update(true);
    expect(http).toHaveBeenCalledWith('http://geo.test/json', { method: 'GET', headers: { connection: 'close' } });
    expect(geo.location).toEqual({ ip: '1.2.3.4', country: 'DE', city: 'Berlin', isp: 'X' });
    expect(geo.loading).toBe(false);
  });

  it('drops the answer of a lookup begun before a reset', async () => {
    let answer!: (r: unknown) => void;
    const http = vi.fn(() => new Promise((resolve) => (answer = resolve)));
    const geo = new GeoIPStore(http as never, 'http://geo.test/');
    const pending = geo.update(true);
    expect(geo.loading).toBe(true);
    geo.reset();
    answer(reply(200, { ip: '1.2.3.4' }));
    await pending;
    expect(geo.location).toBeNull();
    expect(geo.loading).toBe(false);
    expect(geo.generation).toBe(1);
  });

  it.each([
    ['404 with force clears', reply(404, {}), true, null],
    ['null without force keeps', reply(404, {}), false, 'kept'],
    ['no ip is null', reply(200, { ip: '', country: 'DE' }), true, null],
  ])('%s', async (_, r, force, expected) => {
    const geo = new GeoIPStore((async () => r) as never, 'http://geo.test/');
    geo.location = { ip: 'kept', country: '', city: '', isp: '' };
    await geo.update(force);
    expect(geo.location?.ip ?? null).toBe(expected);
  });

  it('warns on the console and keeps the location when the body is not JSON', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const geo = new GeoIPStore((async () => reply(200, '<html>')) as never, 'http://geo.test/');
    geo.location = { ip: 'kept', country: '', city: '', isp: '' };
    await geo.update(true);
    expect(geo.location.ip).toBe('kept');
    expect(warn).toHaveBeenCalledWith(expect.stringMatching(/^Failed getting IP location: /));
  });
});
