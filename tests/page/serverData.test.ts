import { describe, expect, it } from 'vitest';
import { apiInfosSchema } from '../../services/api';
import { city, country, KEY, server, WIREGUARD } from './vpnFixtures';

const KEY_33 = btoa(String.fromCharCode(...new Array(33).fill(7)));
const KEY_31 = btoa(String.fromCharCode(...new Array(31).fill(7)));

function reply(wireguard: object, srv: object = {}) {
  return {
    user: { login: '731946285013', email: 'demo@example.com', subscriptions: [] },
    vpn: {
      locations: [country('de', [city('de-fra', [{ ...server('de-fra-1', '198.51.100.1'), ...srv }])])],
      wireguard: { ...WIREGUARD, ...wireguard },
    },
  };
}

function parsed(wireguard: object, srv: object = {}) {
  const result = apiInfosSchema.response.safeParse(reply(wireguard, srv));
  // Bad tunnel data never costs the account its reply.
  expect(result.success).toBe(true);
  const data = result.data!;
  expect(data.user?.login).toBe('731946285013');
  return { wireguard: data.vpn.wireguard, server: data.vpn.locations[0]!.children[0]!.children[0]! };
}

const HOSTILE_RANGES = [
  '10.66.0.2/32\nPostUp = touch /tmp/x',
  '10.66.0.1/32\n[Peer]\nPublicKey = x\nAllowedIPs = 0.0.0.0/0',
  '[Peer]',
  'AllowedIPs = 0.0.0.0/0',
  '10.66.0.2/32, 0.0.0.0/0',
  '10.66.0.2/32 extra',
  '10.66.0.2/32x',
  '10.66.0.2/32/8',
  '10.66.0.2',
  '10.66.0.2/33',
  '10.66.0.2/032',
  '010.66.0.2/32',
  '256.0.0.1/32',
  'fd00::2/129',
  'fd00::2%eth0/128',
  '1:2:3:4:5:6:7:8::/128',
  '1::2::3/128',
  'fd00::2/128\n',
  ' 10.66.0.2/32',
  '',
];

const HOSTILE_KEYS = [
  `${KEY(1)}\n`,
  `${KEY(1).slice(0, 43)}\n`,
  `${KEY(1).slice(0, 43)},`,
  `${KEY(1).slice(0, 42)}[=`,
  `${KEY(1)}=`,
  KEY(1).slice(0, 43),
  KEY_31,
  KEY_33,
  // 32 bytes, but spare bits set: not the text a key is written as.
  `${KEY(1).slice(0, 42)}B=`,
  `${KEY(1).slice(0, 42)}A=\nEndpoint = 192.0.2.1:1`,
];

describe('the WireGuard data of an "/infos" reply', () => {
  it.each(['addresses', 'peerAddresses'].flatMap((field) => HOSTILE_RANGES.map((text) => [field, text] as const)))(
    'refuses %s %j, the rest of the reply kept',
    (field, text) => {
      expect(parsed({ [field]: ['10.66.0.2/32', text] }).wireguard).toBeNull();
    },
  );

  it.each([
    ['10.66.0.1\n'],
    ['10.66.0.1, 1.1.1.1'],
    ['10.66.0.1:53'],
    ['10.66.0.1/32'],
    ['fd00::1%1'],
    ['dns.example'],
  ])('refuses the DNS entry %j', (text) => {
    expect(parsed({ dns: [text] }).wireguard).toBeNull();
  });

  it.each([[0], [65536], [51820.5], [-1], ['51820']])('refuses the port %j', (port) => {
    expect(parsed({ port }).wireguard).toBeNull();
  });

  it.each(HOSTILE_KEYS)('refuses the preshared key %j and the server key %j', (key) => {
    expect(parsed({ presharedKey: key }).wireguard).toBeNull();
    const { wireguard, server: srv } = parsed({}, { key });
    expect(srv.key).toBeNull();
    expect(wireguard).toEqual(WIREGUARD);
  });

  it.each([['192.0.2.1\n'], ['192.0.2.1:51820'], ['192.0.2.1, 10.0.0.1'], ['2001:db8::1'], ['01.2.3.4']])(
    'refuses the server address %j',
    (ip) => {
      expect(parsed({}, { ip }).server.ip).toBeNull();
    },
  );

  it('accepts IPv4 and IPv6 ranges, addresses and keys in their usual forms', () => {
    const good = {
      port: 51820,
      presharedKey: btoa(String.fromCharCode(...new Array(32).fill(255))),
      addresses: ['10.66.0.2/32', '10.66.0.2/24', 'fd00:66::2/128', '2001:DB8:0:0:0:0:0:1/64'],
      peerAddresses: ['10.66.0.1/32', '0.0.0.0/0', '::/0', '::ffff:192.0.2.1/128', '1:2:3:4:5:6:7::/112'],
      dns: ['10.66.0.1', 'fd00:66::1', '::1'],
    };
    const { wireguard, server: srv } = parsed(good, { ip: '255.255.255.255', key: KEY(9) });
    expect(wireguard).toEqual(good);
    expect([srv.ip, srv.key]).toEqual(['255.255.255.255', KEY(9)]);
    expect(parsed({ presharedKey: '' }).wireguard?.presharedKey).toBe(''); // no preshared key
  });

  it('leaves absent parts absent and still fails the reply for the account records', () => {
    const full = reply({});
    const result = apiInfosSchema.response.safeParse({ ...full, vpn: { locations: full.vpn.locations } });
    expect(result.success && !('wireguard' in result.data.vpn)).toBe(true);
    expect(apiInfosSchema.response.safeParse({ ...reply({}), user: { login: 1 } }).success).toBe(false);
  });
});
