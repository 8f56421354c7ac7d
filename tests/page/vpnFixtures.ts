import type { VpnData, VpnLocation, WireGuardData } from '../../services/wireguard/types';

// Canonical 32-byte Base64 keys, as the daemon makes them.
export const KEY = (n: number) => `${String.fromCharCode(65 + n).repeat(42)}A=`;

export function server(id: string, ip: string | null = '203.0.113.7', key: string | null = KEY(1)): VpnLocation {
  return { type: 'server', id, name: id.toUpperCase(), ip, ...(key ? { key } : {}), children: [] };
}

export function city(id: string, servers: VpnLocation[]): VpnLocation {
  return { type: 'city', id, name: id.slice(3), children: servers };
}

export function country(id: string, cities: VpnLocation[]): VpnLocation {
  return { type: 'country', id, name: id.toUpperCase(), children: cities };
}

export const WIREGUARD: WireGuardData = {
  port: 51820,
  presharedKey: KEY(5),
  addresses: ['10.8.0.2/32'],
  peerAddresses: ['10.8.0.1/32'],
  dns: ['10.8.0.1'],
};

// de: two cities (the first without servers), at: one; us in another continent.
export const TREE: VpnLocation[] = [
  country('de', [
    city('de-ber', []),
    city('de-fra', [server('de-fra-1', '198.51.100.1'), server('de-fra-2', '198.51.100.2')]),
  ]),
  country('at', [city('at-vie', [server('at-vie-1', '192.0.2.10')])]),
  country('us', [city('us-nyc', [server('us-nyc-1', '192.0.2.20'), server('us-nyc-2', null)])]),
];

export const DATA: VpnData = { locations: TREE, wireguard: WIREGUARD };
