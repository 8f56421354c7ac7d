import { action, makeObservable, observable } from 'mobx';
import { Logger } from '../services/logger';
import { DesktopUpdateStore } from './DesktopUpdateStore';
import { PlatformInfos } from '../services/platform';
import { AppStore } from './AppStore';
import { DeviceStore } from './DeviceStore';
import { LogStore } from './LogStore';
import type { LocaleStore } from './LocaleStore';
import type { OtaUpdateStore } from './OtaUpdateStore';
import { ToastStore } from './ToastStore';
import { VpnStore } from './VpnStore';
import type { Store } from './types';
import { UserStore } from './UserStore';

export type RootType = 'main' | 'background';
export type Runlevel = 'boot' | 'preinit' | 'init' | 'postinit' | 'running' | 'terminate' | 'off';

export interface RootMetadata {
  type: RootType;
  runlevel: Runlevel;
}

export type Metadata = { root: RootMetadata } & Record<string, unknown>;

/**
 * Makers of the stores that later features bring. Each slot keeps its fixed place in the
 * start order: device and app after update, user after toast, veltoUpdate and vpn last.
 * A slot left empty simply has no store yet.
 */
export interface StoreMakers {
  device?: () => Store; // DeviceStore (account client: installation and device facts)
  app?: () => Store; // AppStore (account client: tracking ids, installation id)
  user?: (root: RootStore) => Store; // UserStore (account client)
  veltoUpdate?: (root: RootStore) => Store; // DesktopUpdateStore (program updates); in the program's window only
  vpn?: (root: RootStore) => Store; // VpnStore (VPN control)
}

// Filled in as the stores land; tests pass their own makers.
export const defaultStoreMakers: StoreMakers = {
  device: () => new DeviceStore(),
  app: () => new AppStore(),
  user: (root) => new UserStore(root),
  veltoUpdate: (root) => new DesktopUpdateStore(root),
  vpn: (root) => new VpnStore(root),
};

type Phase = 'preinit' | 'init' | 'postinit';

export class RootStore {
  readonly storeName = 'root';
  readonly type: RootType;
  runlevel: Runlevel = 'boot';
  isStarted = false;
  readonly logger = new Logger('root', 'info');

  readonly log: LogStore;
  readonly i18n: LocaleStore;
  readonly update: OtaUpdateStore;
  readonly device: Store | null;
  readonly app: Store | null;
  readonly toast: ToastStore;
  readonly user: Store | null;
  readonly veltoUpdate: Store | null;
  readonly vpn: Store | null;
  readonly all: readonly Store[];

  constructor(
    type: RootType,
    i18n: LocaleStore,
    update: OtaUpdateStore,
    makers: StoreMakers = defaultStoreMakers,
    isVelto: boolean = PlatformInfos.isVelto,
  ) {
    this.type = type;
    // Built in start order; constructors may already read storage.
    this.log = new LogStore(this);
    this.i18n = i18n;
    this.update = update;
    this.device = makers.device?.() ?? null;
    this.app = makers.app?.() ?? null;
    this.toast = new ToastStore(this);
    this.user = makers.user?.(this) ?? null;
    this.veltoUpdate = isVelto ? (makers.veltoUpdate?.(this) ?? null) : null;
    this.vpn = makers.vpn?.(this) ?? null;
    const ordered: (Store | null)[] = [
      this.log,
      this.i18n,
      this.update,
      this.device,
      this.app,
      this.toast,
      this.user,
      this.veltoUpdate,
      this.vpn,
    ];
    this.all = ordered.filter((s): s is Store => s !== null);
    makeObservable(this, { runlevel: observable, isStarted: observable, setRunlevel: action, markStarted: action });
  }

  setRunlevel(level: Runlevel): void {
    this.runlevel = level;
  }

  markStarted(): void {
    this.isStarted = true;
    this.runlevel = 'running';
  }

  private async runPhase(phase: Phase): Promise<void> {
    this.setRunlevel(phase);
    for (const store of this.all) {
      const hook = store[phase] as ((this: Store, root?: RootStore) => Promise<void>) | undefined;
      if (typeof hook !== 'function') continue;
      this.logger.debug(`Running ${phase} on ${store.storeName}`);
      try {
        await (phase === 'preinit' ? hook.call(store, this) : hook.call(store));
      } catch (error) {
        this.logger.error(`Error running ${phase} for ${store.storeName}:`, error);
        throw error;
      }
    }
  }

  async init(): Promise<void> {
    await this.runPhase('preinit');
    await this.runPhase('init');
    await this.runPhase('postinit');
    this.markStarted();
    this.logger.info('RootStore initialized');
  }

  async terminate(): Promise<void> {
    this.setRunlevel('terminate');
    for (const store of [...this.all].reverse()) {
      if (typeof store.terminate !== 'function') continue;
      this.logger.debug(`Running terminate on ${store.storeName}`);
      await store.terminate();
    }
    this.setRunlevel('off');
  }

  async reset(): Promise<void> {
    for (const store of this.all) {
      if (typeof store.reset !== 'function') continue;
      this.logger.debug(`Running reset on ${store.storeName}`);
      await store.reset();
    }
  }

  async getMetadata(full = false): Promise<Metadata> {
    const meta: Metadata = { root: { type: this.type, runlevel: this.runlevel } };
    for (const store of this.all) {
      if (typeof store.getMetadata !== 'function') continue;
      this.logger.debug(`Running getMetadata on ${store.storeName}`);
      const part = await store.getMetadata(full);
      if (part !== undefined) meta[store.storeName] = part;
    }
    return meta;
  }

  async onInfoUpdate(info: unknown): Promise<void> {
    for (const store of this.all) {
      if (typeof store.onInfoUpdate !== 'function') continue;
      this.logger.debug(`Running onInfoUpdate on ${store.storeName}`);
      await store.onInfoUpdate(info);
    }
  }
}
