import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  ApiError,
  apiInfosSchema,
  apiLoginSchema,
  apiResetPasswordSchema,
  isValidEmailField,
} from '../../services/api';
import { Logger } from '../../services/logger';
import AppSettings from '../../services/settings';
import { KeyValueStorage } from '../../services/storage';
import { LogStore } from '../../stores/LogStore';
import { UserStore, type HttpFetch } from '../../stores/UserStore';

interface Sent {
  url: string;
  headers: Record<string, string>;
  body: string;
}

const TOKEN = 'tok-3f9a8c2e1b7d4e6f';
const VPN = { locations: [], wireguard: { port: 51820, presharedKey: 'k', addresses: [], peerAddresses: [], dns: [] } };
const USER = { login: '482915736021', email: null, subscriptions: [] };

type Reply = { status: number; body: string } | Error;
const json = (status: number, value: unknown): Reply => ({ status, body: JSON.stringify(value) });

function setup(replies: Reply[] = []) {
  const sent: Sent[] = [];
  const queue = [...replies];
  const http: HttpFetch = async (url, options) => {
    sent.push({ url, headers: options.headers as Record<string, string>, body: String(options.body) });
    const next = queue.shift() ?? json(200, { user: null, vpn: VPN });
    if (next instanceof Error) throw next;
    return { status: next.status, text: () => next.body };
  };
  const ring = new LogStore({ type: 'main' });
  Logger.store = ring;
  const vpn = { updateSettings: vi.fn(async () => {}) };
  const root = {
    i18n: { currentLanguage: 'de_DE' },
    toast: { warn: vi.fn() },
    vpn,
    getMetadata: vi.fn(async () => ({ root: { type: 'main', runlevel: 'running' }, log: { logCount: 0 } })),
    onInfoUpdate: vi.fn(async (info: unknown) => store.onInfoUpdate(info)),
  };
  const store = new UserStore(root, http);
  const push = (...r: Reply[]) => queue.push(...r);
  return { store, sent, ring, root, vpn, push };
}

let stores: UserStore[] = [];
function track<T extends { store: UserStore }>(t: T): T {
  stores.push(t.store);
  return t;
}

beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(async () => {
  for (const s of stores) await s.terminate();
  stores = [];
  Logger.store = null;
});

describe('request', () => {
  it('posts JSON with the language header, and a bearer token only while one is held', async () => {
    const { store, sent } = track(setup([json(200, { token: 'x' }), json(200, { token: 'y' })]));
    const body = { username: 'a@b.de', password: 'pw', extra: 1 };
    await store.request(apiLoginSchema, '/login', body);
    expect(sent[0]!.url).toBe(`${AppSettings.apiEndpoint}/login`);
    expect(sent[0]!.headers).toEqual({ 'Content-Type': 'application/json', 'X-App-Language': 'de_DE' });
    // The body goes out as the caller passed it, further keys included.
    expect(sent[0]!.body).toBe(JSON.stringify(body));
    store.setToken(TOKEN);
    await store.request(apiLoginSchema, '/login', body);
    expect(sent[1]!.headers.authorization).toBe(`Bearer ${TOKEN}`);
  });

  it('drops reply keys the record does not name, at every depth', async () => {
    const reply = {
      user: {
        ...USER,
        extra: 1,
        subscriptions: [
          {
            status: 'active',
            date: { start: null, next_payment: null, cancelled: null, end: null, x: 1 },
            product: null,
            y: 2,
          },
        ],
      },
      vpn: { locations: [{ type: 'country', id: 'de', name: 'DE', children: [], z: 3 }], other: 4 },
      top: 5,
    };
    const { store } = track(setup([json(200, reply)]));
    const got = await store.request(apiInfosSchema, '/infos', { reason: 'x' });
    expect(got).toEqual({
      user: {
        ...USER,
        subscriptions: [
          { status: 'active', date: { start: null, next_payment: null, cancelled: null, end: null }, product: null },
        ],
      },
      vpn: { locations: [{ type: 'country', id: 'de', name: 'DE', children: [] }] },
    });
  });

  // Each row: the reply, what the call fails with, and the two lines (or one) in the ring.
  const FAILURES: { name: string; reply: Reply; error: unknown; lines: string[] }[] = [
    {
      name: 'status 204, no body',
      reply: { status: 204, body: '' },
      error: {
        code: 'server_error',
        message: 'Server temporarily unavailable. Please try again.',
        data: { status: 204 },
      },
      lines: ['Server returned non-JSON response (204):'],
    },
    {
      name: 'not JSON',
      reply: { status: 502, body: '<html>bad gateway</html>' },
      error: { code: 'server_error', data: { status: 502 } },
      lines: ['Server returned non-JSON response (502):'],
    },
    {
      name: 'an error body with status 200',
      reply: json(200, { code: 'maintenance', message: 'Later.', data: { status: 503, details: { a: 1 } } }),
      error: { code: 'maintenance', message: 'Later.', data: { status: 503, details: { a: 1 } } },
      lines: [],
    },
    {
      name: 'a reply that fails its record',
      reply: json(200, { user: { ...USER, email: 'not an email' }, vpn: VPN }),
      error: expect.objectContaining({
        name: 'ValidationError',
        message: 'Unexpected reply from the service for /infos (user.email: Invalid email address)',
      }),
      lines: ['Request error:', 'user.email: Invalid email address'],
    },
    {
      name: 'a reply with a wrong type',
      reply: json(200, { user: null, vpn: { ...VPN, locations: 'none' } }),
      error: expect.objectContaining({
        name: 'ValidationError',
        message:
          'Unexpected reply from the service for /infos (vpn.locations: Invalid input: expected array, received string)',
      }),
      lines: ['Request error:', 'vpn.locations: Invalid input: expected array, received string'],
    },
    {
      name: 'a transport failure',
      reply: new Error('Connection refused'),
      error: expect.objectContaining({ message: 'Connection refused' }),
      lines: ['Request error:', 'null'],
    },
  ];

  it.each(FAILURES)('$name', async ({ reply, error, lines }) => {
    const { store, ring } = track(setup([reply]));
    const failure = await store.request(apiInfosSchema, '/infos', { reason: 'x' }).catch((e: unknown) => e);
    if ((error as { code?: string }).code) {
      expect(failure).toBeInstanceOf(ApiError);
      expect(failure).toMatchObject(error as object);
    } else {
      expect(failure).not.toBeInstanceOf(ApiError);
      expect(failure).toEqual(error);
    }
    expect(ring.logs.filter((r) => r.tag.endsWith('user') && r.level === 'error').map((r) => r.message)).toEqual(lines);
  });

  it('a body that fails its record sends nothing', async () => {
    const { store, sent, ring } = track(setup());
    await expect(
      store.request(apiResetPasswordSchema, '/reset-password', { token: 't', password: 'short' }),
    ).rejects.toThrow('Password must be at least 8 characters long');
    expect(sent).toHaveLength(0);
    expect(ring.logs.map((r) => r.message)).toEqual(['Request error:', 'null']);
  });

  it('status 500 with a valid reply resolves with it', async () => {
    const { store } = track(setup([json(500, { token: 'abc' })]));
    await expect(store.request(apiLoginSchema, '/login', { username: 'u', password: 'p' })).resolves.toEqual({
      token: 'abc',
    });
  });

  it('a logged reply leaves the token out', async () => {
    const { store, ring } = track(setup([json(200, { token: 'secret-bearer-123456', message: 42 })]));
    await expect(
      store.request(apiResetPasswordSchema, '/reset-password', { token: 't', password: 'long enough' }),
    ).rejects.toThrow();
    expect(JSON.stringify(ring.logs)).not.toContain('secret-bearer-123456');
    expect(ring.logs[1]!.message).toBe('message: Invalid input: expected string, received number');
  });

  it('a reply that fails its record is logged by where and why, never by its values', async () => {
    const code = '731946285013';
    const secrets = {
      psk: 'yQ2+Xk1m0VjP6rD9sE3tF7uG5hJ8kL4nM2oP1qR6sT0=',
      ss: 'shadowsocks-pass-5e1f',
      ovpn: 'openvpn-pass-9a7c',
      mail: 'not-an-email-8d2b',
    };
    const reply = {
      user: { login: code, email: secrets.mail, subscriptions: [] },
      vpn: {
        locations: [],
        wireguard: { ...VPN.wireguard, presharedKey: secrets.psk },
        shadowsocks: { method: 'aes-256-gcm', password: secrets.ss, port: 8388 },
        openvpn: {
          forceDisconnect: false,
          domain: null,
          freeDomain: null,
          config: 'client',
          username: 'u',
          password: secrets.ovpn,
        },
      },
    };
    const { store, ring } = track(setup([json(200, reply)]));
    await expect(store.callUpdate('scheduled')).rejects.toThrow();
    const printed = vi.mocked(console.log).mock.calls.flat();
    for (const where of [JSON.stringify(ring.logs), JSON.stringify(printed)]) {
      for (const value of [code, ...Object.values(secrets)]) expect(where).not.toContain(value);
    }
    expect(ring.logs.filter((r) => r.level === 'error').map((r) => r.message)).toContain(
      'user.email: Invalid email address',
    );
  });

  it.each([
    [
      'a location with speed null',
      { user: null, vpn: { locations: [{ type: 'server', id: 's', name: 's', speed: null, children: [] }] } },
    ],
    [
      'an unknown subscription status',
      {
        user: {
          ...USER,
          subscriptions: [
            { status: 'gone', date: { start: null, next_payment: null, cancelled: null, end: null }, product: null },
          ],
        },
        vpn: VPN,
      },
    ],
    ['no user key', { vpn: VPN }],
  ])('%s fails the whole reply', async (_name, reply) => {
    const { store } = track(setup([json(200, reply)]));
    await expect(store.request(apiInfosSchema, '/infos', { reason: 'x' })).rejects.toThrow();
  });
});

describe('account operations', () => {
  it('login stores the token, refreshes with "login", and never logs the token', async () => {
    const { store, sent, ring } = track(setup([json(200, { token: TOKEN }), json(200, { user: USER, vpn: VPN })]));
    await expect(store.login('482915736021', '482915736021')).resolves.toBe(TOKEN);
    expect(store.token).toBe(TOKEN);
    expect(KeyValueStorage.getString('user.token')).toBe(TOKEN);
    expect(window.localStorage.getItem('user.token')).not.toContain(TOKEN);
    expect(JSON.parse(sent[1]!.body).reason).toBe('login');
    expect(Object.keys(JSON.parse(sent[1]!.body))).toEqual(['reason', 'root', 'log']);
    expect(store.isLoggedIn).toBe(true);
    expect(store.isDummyAccount).toBe(true);
    expect(JSON.stringify(ring.logs)).not.toContain(TOKEN);
  });

  it('login fails when its refresh is given up, with the token already stored', async () => {
    vi.useFakeTimers();
    try {
      const { store } = track(setup([json(200, { token: TOKEN }), ...Array(5).fill(new Error('offline'))]));
      const result = store.login('a@b.de', 'pw').catch((e: unknown) => e);
      await vi.advanceTimersByTimeAsync(90000);
      expect(await result).toMatchObject({ message: 'offline' });
      expect(store.token).toBe(TOKEN);
    } finally {
      vi.useRealTimers();
    }
  });

  it('logout clears token and user and drops the key pair; a failed one changes nothing', async () => {
    const { store, vpn, push } = track(setup([json(200, { code: 'oops', message: 'no', data: { status: 500 } })]));
    store.setToken(TOKEN);
    store.setUser(USER);
    await expect(store.logout()).rejects.toMatchObject({ code: 'oops' });
    expect(store.isLoggedIn).toBe(true);
    expect(vpn.updateSettings).not.toHaveBeenCalled();
    push(json(200, {}), json(200, { user: null, vpn: VPN }));
    await store.logout();
    expect(store.token).toBe('');
    expect(window.localStorage.getItem('user.token')).not.toBeNull();
    expect(KeyValueStorage.getString('user.token', 'absent')).toBe('absent');
    expect(store.user).toBeNull();
    expect(vpn.updateSettings).toHaveBeenCalledWith({ reason: 'userLogout', keypair: null });
  });

  it('a failed key pair step still refreshes with "logout", then fails', async () => {
    const { store, sent, vpn } = track(setup([json(200, {}), json(200, { user: null, vpn: VPN })]));
    vpn.updateSettings.mockRejectedValueOnce(new Error('storage full'));
    store.setToken(TOKEN);
    store.setUser(USER);
    await expect(store.logout()).rejects.toThrow('storage full');
    expect(sent.map((s) => s.url.slice(AppSettings.apiEndpoint.length))).toEqual(['/logout', '/infos']);
    expect(JSON.parse(sent[1]!.body).reason).toBe('logout');
    expect(store.token).toBe('');
    expect(store.user).toBeNull();
  });

  it('the login code of a stored or refreshed account is masked in later lines', async () => {
    const code = '864209753124';
    KeyValueStorage.setObj('user.user', { ...USER, login: code });
    const { store, ring } = track(setup());
    await store.init();
    store.logger.error(`pasted ${code}`);
    const other = '975310864201';
    await store.onInfoUpdate({ user: { ...USER, login: other } });
    store.logger.error('both', { code, other });
    expect(JSON.stringify(ring.logs)).not.toMatch(new RegExp(`${code}|${other}`));
    expect(ring.logs[0]!.message).toBe('pasted [redacted]');
  });

  it.each([
    ['with a token', { message: 'ok', token: TOKEN }, TOKEN, 2],
    ['with an empty token', { message: 'ok', token: '' }, '', 1],
    ['without a token', { message: 'ok' }, '', 1],
  ])('resetPassword %s', async (_n, reply, token, requests) => {
    const { store, sent } = track(setup([json(200, reply)]));
    await store.resetPassword('reset', 'long enough');
    expect(store.token).toBe(token);
    expect(sent).toHaveLength(requests);
  });
});

describe('callUpdate', () => {
  it('an expired token: one toast, token cleared, the "/retry" refresh without a token', async () => {
    const { store, sent, root } = track(
      setup([
        json(401, { code: 'invalid_session_token', message: 'expired', data: { status: 401 } }),
        json(200, { user: null, vpn: VPN }),
      ]),
    );
    store.setToken(TOKEN);
    await store.update('scheduled');
    expect(root.toast.warn).toHaveBeenCalledTimes(1);
    expect(root.toast.warn).toHaveBeenCalledWith('Session expired. Please log in again.', 'en');
    expect(store.token).toBe('');
    expect(sent.map((s) => JSON.parse(s.body).reason)).toEqual(['scheduled', 'scheduled/retry']);
    expect(sent[1]!.headers.authorization).toBeUndefined();
  });

  it('an expiry answered to an older token keeps the token of a sign-in made meanwhile', async () => {
    const NEW = 'tok-new-5a6b7c8d9e0f';
    let answerStale: (r: Reply) => void = () => {};
    const { store, sent, root, push } = track(setup());
    store.setToken(TOKEN);
    // The refresh with the expired token waits for its answer while the user signs in.
    const first = new Promise<Reply>((r) => (answerStale = r));
    const http = (store as unknown as { http: HttpFetch }).http;
    let calls = 0;
    (store as unknown as { http: HttpFetch }).http = async (url, options) => {
      calls += 1;
      if (calls === 1) {
        sent.push({ url, headers: options.headers as Record<string, string>, body: String(options.body) });
        const r = await first;
        if (r instanceof Error) throw r;
        return { status: r.status, text: () => r.body };
      }
      return http(url, options);
    };
    const refresh = store.update('scheduled');
    await vi.waitFor(() => expect(sent).toHaveLength(1));
    push(json(200, { token: NEW }), json(200, { user: USER, vpn: VPN }), json(200, { user: USER, vpn: VPN }));
    const login = store.login('a@b.de', 'pw');
    await vi.waitFor(() => expect(store.token).toBe(NEW));
    answerStale(json(401, { code: 'invalid_session_token', message: 'expired', data: { status: 401 } }));
    await refresh;
    await expect(login).resolves.toBe(NEW);
    expect(store.token).toBe(NEW);
    expect(KeyValueStorage.getString('user.token')).toBe(NEW);
    expect(store.isLoggedIn).toBe(true);
    expect(root.toast.warn).not.toHaveBeenCalled();
    // The retry and the sign-in's own refresh both went out with the new token.
    expect(sent.slice(2).map((s) => [JSON.parse(s.body).reason, s.headers.authorization])).toEqual([
      ['scheduled/retry', `Bearer ${NEW}`],
      ['login', `Bearer ${NEW}`],
    ]);
  });

  it('"server_error" counts as done and keeps the stored account', async () => {
    const { store, sent, ring } = track(setup([{ status: 503, body: 'busy' }]));
    store.setUser(USER);
    await store.update('login');
    expect(sent).toHaveLength(1);
    expect(store.user).toEqual(USER);
    expect(ring.logs.some((r) => r.message === 'Server unavailable during update (reason: login)')).toBe(true);
  });

  it('a reply with user null clears the stored account', async () => {
    const { store } = track(setup([json(200, { user: null, vpn: VPN })]));
    store.setUser(USER);
    await store.update('x');
    expect(store.user).toBeNull();
    expect(KeyValueStorage.getObj('user.user', 'absent')).toBeNull();
  });
});

describe('the e-mail rule', () => {
  it.each([
    ['a@b.de', true],
    ["o'brien+tag@mail.example.org", true],
    ['first.last@sub-domain.example.com', true],
    ['a_b-c@x1.io', true],
    ['.a@b.de', false],
    ['a..b@c.de', false],
    ['a@b..de', false],
    ['a.@b.de', false],
    ["a'@b.de", false],
    ['@b.de', false],
    ['a@b', false],
    ['a@b.d', false],
    ['a@b.d3', false],
    ['a@-b.de', false],
    ['a@b_c.de', false],
    ['a b@c.de', false],
    [' a@b.de', false],
    ['a@b.de ', false],
    ['ä@b.de', false],
  ])('%s -> %s', (text, ok) => {
    expect(isValidEmailField(text)).toBe(ok);
  });
});
