import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  KeyValueStorage,
  PROTECTED_KEYS,
  StorageKeys,
  StorageKeyUnavailableError,
  open,
  resetStorageKeyForTests,
  seal,
} from '../../services/storage';

const key = (fill: number) => new Uint8Array(32).fill(fill);

beforeEach(() => resetStorageKeyForTests(key(7)));
afterEach(() => resetStorageKeyForTests());

describe('KeyValueStorage encodings', () => {
  it.each([
    { stored: null, getString: 'dflt', getObj: 'dflt' },
    { stored: '', getString: 'dflt', getObj: 'dflt' },
    { stored: 'null', getString: 'null', getObj: null },
    { stored: 'hello', getString: 'hello', getObj: 'throws' },
    { stored: '{"a":[1,2]}', getString: '{"a":[1,2]}', getObj: { a: [1, 2] } },
  ])('stored $stored reads back by type', ({ stored, getString, getObj }) => {
    if (stored !== null) localStorage.setItem('app.uuid', stored);
    expect(KeyValueStorage.getString('app.uuid', 'dflt')).toBe(getString);
    if (getObj === 'throws') expect(() => KeyValueStorage.getObj('app.uuid', 'dflt')).toThrow(SyntaxError);
    else expect(KeyValueStorage.getObj('app.uuid', 'dflt')).toEqual(getObj);
  });

  it('stores objects, flags and numbers as JSON and texts as they are', () => {
    KeyValueStorage.setObj('app.trackingIds', { x: 1 });
    KeyValueStorage.setBoolean('b', true);
    KeyValueStorage.setNumber('n', 2.5);
    KeyValueStorage.setString('app.locale', 'de_DE');
    expect(localStorage.getItem('app.trackingIds')).toBe('{"x":1}');
    expect(localStorage.getItem('b')).toBe('true');
    expect(localStorage.getItem('app.locale')).toBe('de_DE');
    expect(KeyValueStorage.getBoolean('b', false)).toBe(true);
    expect(KeyValueStorage.getNumber('n', 0)).toBe(2.5);
    expect(KeyValueStorage.getNumber('b', 9)).toBe(9);
    expect(KeyValueStorage.getBoolean('missing', true)).toBe(true);
    localStorage.setItem('bad', '');
    expect(() => KeyValueStorage.getBoolean('bad', false)).toThrow();
    KeyValueStorage.delete('b');
    expect(localStorage.getItem('b')).toBeNull();
  });

  it('raises a refused write and keeps the former value', () => {
    KeyValueStorage.setString('app.locale', 'en_US');
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError');
    });
    expect(() => KeyValueStorage.setString('app.locale', 'de_DE')).toThrow('full');
    vi.restoreAllMocks();
    expect(KeyValueStorage.getString('app.locale')).toBe('en_US');
  });
});

describe('protected values', () => {
  const settings = {
    enabled: true,
    id: 'de',
    backgroundRestart: false,
    keypair: { private_key: 'cHJpdmF0ZS1rZXktYmFzZTY0LXRleHQ=', public_key: 'pub' },
  };

  it('covers exactly the token, the account record, VPN settings and VPN data', () => {
    expect([...PROTECTED_KEYS].sort()).toEqual(
      [StorageKeys.userToken, StorageKeys.userUser, StorageKeys.vpnData, StorageKeys.vpnSettings].sort(),
    );
  });

  it('keeps the login code out of the stored account record, and reads an older plain record', () => {
    const user = { login: '731946285013', email: null, subscriptions: [] };
    localStorage.setItem('user.user', JSON.stringify(user));
    expect(KeyValueStorage.getObj('user.user')).toEqual(user);
    KeyValueStorage.setObj('user.user', user);
    expect(localStorage.getItem('user.user')).not.toContain('731946285013');
    resetStorageKeyForTests(key(7));
    expect(KeyValueStorage.getObj('user.user')).toEqual(user);
    KeyValueStorage.setObj('user.user', null);
    expect(localStorage.getItem('user.user')).not.toBe('null');
    expect(KeyValueStorage.getObj('user.user', 'absent')).toBeNull();
  });

  it('round-trips exactly without storing the value in clear', () => {
    KeyValueStorage.setString('user.token', 'tok-ÄÖü-secret-123');
    KeyValueStorage.setObj('vpn.settings', settings);
    KeyValueStorage.setString('user.token', '');
    KeyValueStorage.setString('user.token', 'tok-ÄÖü-secret-123');
    for (const k of ['user.token', 'vpn.settings']) {
      const raw = localStorage.getItem(k) ?? '';
      expect(raw).not.toContain('secret');
      expect(raw).not.toContain('cHJpdmF0ZS1rZXk');
    }
    // A fresh start reads them back (the key is read again from the shell).
    resetStorageKeyForTests(key(7));
    expect(KeyValueStorage.getString('user.token')).toBe('tok-ÄÖü-secret-123');
    expect(KeyValueStorage.getObj('vpn.settings')).toEqual(settings);
  });

  it('keeps the signed-out empty token readable as signed out', () => {
    KeyValueStorage.setString('user.token', '');
    expect(localStorage.getItem('user.token')).not.toBe('');
    expect(KeyValueStorage.getString('user.token', '')).toBe('');
  });

  it('treats a value sealed under another key or moved to another name as absent', () => {
    KeyValueStorage.setString('user.token', 'abc');
    const sealed = localStorage.getItem('user.token') ?? '';
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    resetStorageKeyForTests(key(8));
    expect(KeyValueStorage.getString('user.token', 'none')).toBe('none');
    resetStorageKeyForTests(key(7));
    localStorage.setItem('vpn.data', sealed);
    expect(KeyValueStorage.getObj('vpn.data', null)).toBeNull();
    expect(warn).toHaveBeenCalled();
    expect(String(warn.mock.calls[0]?.[0])).not.toContain('abc');
    expect(open('user.token', sealed, key(7))).toBe('abc');
    expect(open('user.token', seal('user.token', 'x', key(7)).slice(0, 20), key(7))).toBeNull();
  });

  it('refuses protected writes without a usable key, leaving plain keys working', () => {
    resetStorageKeyForTests(null);
    expect(() => KeyValueStorage.setString('user.token', 't')).toThrow(StorageKeyUnavailableError);
    expect(localStorage.getItem('user.token')).toBeNull();
    KeyValueStorage.setString('app.locale', 'de_DE');
    expect(KeyValueStorage.getString('app.locale')).toBe('de_DE');
  });

  it('uses the key the shell hands over', async () => {
    const shellKey = btoa(String.fromCharCode(...key(3)));
    window.__VELTO_INTERNALS__ = {
      invoke: async () => null,
      transformCallback: () => 1,
      unregisterCallback: () => {},
      plugins: { storage: { key: shellKey } },
    };
    try {
      resetStorageKeyForTests();
      KeyValueStorage.setString('user.token', 'from-shell');
      expect(open('user.token', localStorage.getItem('user.token') ?? '', key(3))).toBe('from-shell');
    } finally {
      delete window.__VELTO_INTERNALS__;
    }
  });
});
