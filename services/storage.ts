import { gcm } from '@noble/ciphers/aes.js';
import { getInternals } from './velto/internals';
import { PlatformInfos } from './platform';

export const StorageKeys = Object.freeze({
  themePreference: 'theme.preference',
  appLocale: 'app.locale',
  appUuid: 'app.uuid',
  appTrackingIds: 'app.trackingIds',
  appStoreReviews: 'app.storeReviews',
  userToken: 'user.token',
  userUser: 'user.user',
  vpnSettings: 'vpn.settings',
  vpnData: 'vpn.data',
  vpnStickyId: 'vpn.stickyId',
});

export type StorageKey = (typeof StorageKeys)[keyof typeof StorageKeys];

// Bearer token, the account's login code (it signs in on its own), WireGuard private key
// and preshared key live under these. A plain value stored by an older version still reads.
export const PROTECTED_KEYS: ReadonlySet<string> = new Set([
  StorageKeys.userToken,
  StorageKeys.userUser,
  StorageKeys.vpnSettings,
  StorageKeys.vpnData,
]);

// Marks an encrypted value: version tag, then Base64 of nonce || ciphertext || tag.
const SEALED_PREFIX = 'kv1:';
const NONCE_BYTES = 12;

// DEVELOPMENT ONLY: used when the page runs outside the program's window (plain
// browser, tests). It protects nothing; inside the program the shell hands the page a
// per-user key instead. Overridable per build with VITE_DEV_STORAGE_KEY (Base64, 32 bytes).
const DEVELOPMENT_STORAGE_KEY_B64 =
  (import.meta.env.VITE_DEV_STORAGE_KEY ?? '').trim() || 'a2FsbWlyLWRldmVsb3BtZW50LW9ubHkta2V5LTAwMDE=';

function fromBase64(text: string): Uint8Array {
  const bin = atob(text);
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out;
}

function toBase64(bytes: Uint8Array): string {
  let bin = '';
  for (let i = 0; i < bytes.length; i += 0x8000) {
    bin += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  }
  return btoa(bin);
}

function decodeKey(text: string | undefined): Uint8Array | null {
  if (!text) return null;
  try {
    const key = fromBase64(text);
    return key.length === 32 ? key : null;
  } catch {
    return null;
  }
}

export class StorageKeyUnavailableError extends Error {
  constructor() {
    super('Storage key unavailable: protected values cannot be stored');
    this.name = 'StorageKeyUnavailableError';
  }
}

let cachedKey: Uint8Array | null | undefined;

// Inside the program a missing or malformed shell key is an error, never a silent
// fall-back to the development key.
function userKey(): Uint8Array | null {
  if (cachedKey !== undefined) return cachedKey;
  const shellKey = getInternals()?.plugins?.storage?.key;
  cachedKey = PlatformInfos.isVelto || shellKey ? decodeKey(shellKey) : decodeKey(DEVELOPMENT_STORAGE_KEY_B64);
  return cachedKey;
}

/** Test hook: forget the key so the next call reads it again. */
export function resetStorageKeyForTests(key?: Uint8Array | null): void {
  cachedKey = key === undefined ? undefined : key;
}

const encoder = new TextEncoder();
const decoder = new TextDecoder('utf-8', { fatal: true });

export function seal(name: string, plain: string, key: Uint8Array): string {
  const nonce = crypto.getRandomValues(new Uint8Array(NONCE_BYTES));
  // The storage key is bound as associated data so a value cannot be moved to another key.
  const sealed = gcm(key, nonce, encoder.encode(name)).encrypt(encoder.encode(plain));
  const out = new Uint8Array(NONCE_BYTES + sealed.length);
  out.set(nonce, 0);
  out.set(sealed, NONCE_BYTES);
  return SEALED_PREFIX + toBase64(out);
}

export function open(name: string, stored: string, key: Uint8Array): string | null {
  try {
    const raw = fromBase64(stored.slice(SEALED_PREFIX.length));
    if (raw.length < NONCE_BYTES + 16) return null;
    const nonce = raw.subarray(0, NONCE_BYTES);
    const plain = gcm(key, nonce, encoder.encode(name)).decrypt(raw.subarray(NONCE_BYTES));
    return decoder.decode(plain);
  } catch {
    return null;
  }
}

function backend(): Storage {
  return window.localStorage;
}

function readRaw(key: string): string | null {
  const stored = backend().getItem(key);
  if (stored === null || !PROTECTED_KEYS.has(key) || !stored.startsWith(SEALED_PREFIX)) return stored;
  const k = userKey();
  const plain = k ? open(key, stored, k) : null;
  if (plain === null) {
    // Another user's key or a damaged value: it cannot be read, so it counts as absent.
    console.warn(`Stored value under "${key}" could not be decrypted; treating it as absent.`);
  }
  return plain;
}

function writeRaw(key: string, text: string): void {
  if (!PROTECTED_KEYS.has(key)) {
    backend().setItem(key, text);
    return;
  }
  const k = userKey();
  if (!k) throw new StorageKeyUnavailableError();
  backend().setItem(key, seal(key, text, k));
}

// An absent key reads as JSON null; any other text must be JSON (the empty text is not).
function parseFlag(key: string): unknown {
  const text = readRaw(key);
  return JSON.parse(text === null ? 'null' : text);
}

export const KeyValueStorage = {
  setString(key: string, text: string): void {
    writeRaw(key, text);
  },
  getString(key: string, defaultValue?: string): string | undefined {
    const text = readRaw(key);
    return text === null || text === '' ? defaultValue : text;
  },
  setObj(key: string, value: unknown): void {
    writeRaw(key, JSON.stringify(value));
  },
  getObj<T = unknown>(key: string, defaultValue?: T): T | undefined {
    const text = readRaw(key);
    if (text === null || text === '') return defaultValue;
    return JSON.parse(text) as T;
  },
  setBoolean(key: string, flag: boolean): void {
    writeRaw(key, JSON.stringify(flag));
  },
  setNumber(key: string, value: number): void {
    writeRaw(key, JSON.stringify(value));
  },
  getBoolean(key: string, defaultValue: boolean): boolean {
    const value = parseFlag(key);
    return typeof value === 'boolean' ? value : defaultValue;
  },
  getNumber(key: string, defaultValue: number): number {
    const value = parseFlag(key);
    return typeof value === 'number' ? value : defaultValue;
  },
  delete(key: string): void {
    backend().removeItem(key);
  },
};

export default KeyValueStorage;
