import { action, makeObservable, observable } from 'mobx';
import { Logger } from '../services/logger';
import AppSettings, { type AppSettingsType } from '../services/settings';
import { KeyValueStorage, StorageKeys } from '../services/storage';
import { deviceMetadata } from './DeviceStore';
import type { Store } from './types';

export type AppMetadata = AppSettingsType & {
  uuid: string;
  os: 'web';
  archs: string[] | null;
  trackingIds: Record<string, number>;
  storeReview: { ids?: string[]; isAvailable: boolean; hasAction: boolean };
};

/** A random version-4 UUID from the web view's cryptographic source. */
export function uuidV4(): string {
  const b = crypto.getRandomValues(new Uint8Array(16));
  b[6] = (b[6]! & 0x0f) | 0x40;
  b[8] = (b[8]! & 0x3f) | 0x80;
  const h = Array.from(b, (x) => x.toString(16).padStart(2, '0')).join('');
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
}

function readJson<T>(key: string, check: (v: unknown) => v is T): T | undefined {
  try {
    const value = KeyValueStorage.getObj<unknown>(key);
    return check(value) ? value : undefined;
  } catch {
    return undefined;
  }
}

const isIdMap = (v: unknown): v is Record<string, number> =>
  v !== null && typeof v === 'object' && !Array.isArray(v) && Object.values(v).every((n) => typeof n === 'number');
const isIdList = (v: unknown): v is string[] => Array.isArray(v) && v.every((s) => typeof s === 'string');

export class AppStore implements Store {
  readonly storeName = 'app';
  readonly logger = new Logger('app', 'info');
  uuid = '';
  trackingIds: Record<string, number> = {};

  constructor() {
    makeObservable<AppStore, 'setTrackingIds'>(this, { trackingIds: observable.ref, setTrackingIds: action });
    this.ensureAppUuid();
  }

  private ensureAppUuid(): void {
    const stored = KeyValueStorage.getString(StorageKeys.appUuid);
    if (stored) {
      this.uuid = stored;
      return;
    }
    this.uuid = uuidV4();
    KeyValueStorage.setString(StorageKeys.appUuid, this.uuid);
  }

  private setTrackingIds(ids: Record<string, number>): void {
    this.trackingIds = ids;
  }

  async init(): Promise<void> {
    this.setTrackingIds(readJson(StorageKeys.appTrackingIds, isIdMap) ?? {});
  }

  async reset(): Promise<void> {
    KeyValueStorage.delete(StorageKeys.appUuid);
    this.ensureAppUuid();
  }

  async getMetadata(): Promise<AppMetadata> {
    const ids = readJson(StorageKeys.appStoreReviews, isIdList);
    return {
      ...AppSettings,
      uuid: this.uuid,
      os: 'web',
      archs: deviceMetadata().archs,
      trackingIds: this.trackingIds,
      storeReview: { ...(ids ? { ids } : {}), isAvailable: false, hasAction: false },
    };
  }

  async onInfoUpdate(info: unknown): Promise<void> {
    const app = (info as { app?: { trackingId?: string; storeReview?: { id: string } } } | null)?.app;
    if (!app) return;
    if (app.trackingId && !(app.trackingId in this.trackingIds)) {
      const next = { ...this.trackingIds, [app.trackingId]: Date.now() };
      KeyValueStorage.setObj(StorageKeys.appTrackingIds, next);
      this.setTrackingIds(next);
    }
    if (app.storeReview) {
      const { id } = app.storeReview;
      const done = readJson(StorageKeys.appStoreReviews, isIdList) ?? [];
      if (done.includes(id)) {
        this.logger.debug(`Store review with ID ${id} already done`);
        return;
      }
      KeyValueStorage.setObj(StorageKeys.appStoreReviews, [...done, id]);
      await this.storeReview();
    }
  }

  async storeReview(): Promise<boolean> {
    this.logger.info('Store review is not available');
    return false;
  }
}
