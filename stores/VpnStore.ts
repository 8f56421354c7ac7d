import { action, computed, makeObservable, observable, runInAction } from 'mobx';
import { deepEqual } from '../services/deepEqual';
import { Logger } from '../services/logger';
import { KeyValueStorage, StorageKeys } from '../services/storage';
import { vpnDataSchema } from '../services/api';
import { buildWireGuardConfig, isRefused } from '../services/wireguard/config';
import { buildLocationIndex, getEndpoints, type LocationIndex } from '../services/wireguard/endpoints';
import type {
  ChosenEndpoint,
  ConnectionState,
  VpnData,
  VpnSettings,
  WireGuardConfig,
  WireGuardKeypair,
  WireguardState,
} from '../services/wireguard/types';
import { WireGuardAdapter, type VpnAdapter } from '../services/wireguard/WireGuardAdapter';
import { GeoIPStore } from './GeoIPStore';
import type { Store } from './types';

/** What the VPN store needs of the root store. */
export interface VpnRoot {
  readonly toast: { error(text: string): void };
  readonly i18n: { t(key: string, params?: Record<string, unknown>): string };
  readonly user: unknown;
}

interface UserUpdater {
  update(reason: string): Promise<unknown>;
}

export class SpeedMeter {
  speed = 0;

  constructor() {
    makeObservable(this, { speed: observable, set: action });
  }

  set(value: number): void {
    this.speed = value;
  }
}

export interface VpnMetadata {
  engines: string[];
  isActivated: boolean;
  isConnected: boolean;
  state: ConnectionState;
  chosenEndpoints: ChosenEndpoint | null;
  wireguard: { publicKey: string } | null;
}

export type SettingsChanges = Partial<VpnSettings>;
/** A settings change with the reason that names its caller in the log. */
export type SettingsUpdate = { reason: string } & SettingsChanges;

const DEFAULT_SETTINGS: VpnSettings = Object.freeze({
  enabled: false,
  id: null,
  backgroundRestart: false,
  keypair: null,
});
const DEFAULT_DATA: VpnData = Object.freeze({ locations: [] });
const POSTINIT_WAIT_MS = 1000;

const hapticPatterns = { success: [30, 60, 30], error: [60, 40, 60, 40, 60] } as const;

function haptic(kind: keyof typeof hapticPatterns): void {
  if (typeof navigator !== 'undefined' && typeof navigator.vibrate === 'function') {
    navigator.vibrate([...hapticPatterns[kind]]);
  }
}

function asRecord(value: unknown): Record<string, unknown> {
  return value !== null && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
}

// A tunnel the daemon holds whatever the page holds: up, coming up, or failed, which only a
// stop clears.
function tunnelHeld(state: WireguardState): boolean {
  return tunnelRuns(state) || state === 'error';
}

// A tunnel the daemon runs, whether this page started it or one before it (a restart, a
// daemon lost and back).
function tunnelRuns(state: WireguardState): boolean {
  return state === 'connected' || state === 'connecting';
}

function readStored(key: string): Record<string, unknown> {
  try {
    return asRecord(KeyValueStorage.getObj(key));
  } catch {
    return {};
  }
}

function messageOf(error: unknown): string {
  if (error instanceof Error) return error.message;
  const message = (error as { message?: unknown } | null)?.message;
  return typeof message === 'string' ? message : String(error);
}

// The log line shows whether a key pair changes, never the keys.
function describeChanges(changes: SettingsChanges): string {
  if (!('keypair' in changes)) return JSON.stringify(changes);
  return JSON.stringify({ ...changes, keypair: changes.keypair ? '[new keypair]' : null });
}

export class VpnStore implements Store {
  readonly storeName = 'vpn';
  readonly root: VpnRoot;
  readonly logger = new Logger('vpn', 'debug');

  settings: VpnSettings = DEFAULT_SETTINGS;
  data: VpnData = DEFAULT_DATA;
  stickyId: string | null = null;
  isInitialized = false;
  activeConfig: WireGuardConfig | null = null;
  wireguardState: WireguardState = 'disconnected';
  wireguardError: string | null = null;
  isEnsuringState = false;
  // The reason of a request made while a run was under way: one more run follows it.
  private rerunReason: string | null = null;
  // A stop was sent and no state has been reported since it was answered: "connected"
  // is then what the daemon said before it, not a tunnel to bring down again.
  private stopSent = false;
  private stopping = false;

  readonly ip: GeoIPStore;
  readonly speed = { rx: new SpeedMeter(), tx: new SpeedMeter() };
  readonly adapter: VpnAdapter;

  // One key pair generation shared by every caller that finds none.
  private keypairGeneration: Promise<boolean> | null = null;

  constructor(root: VpnRoot, options: { adapter?: (store: VpnStore) => VpnAdapter; ip?: GeoIPStore } = {}) {
    this.root = root;
    this.ip = options.ip ?? new GeoIPStore();
    this.adapter = options.adapter?.(this) ?? new WireGuardAdapter(this);
    makeObservable<VpnStore, 'applySettings' | 'applyStored' | 'applyData'>(this, {
      settings: observable.ref,
      data: observable.ref,
      isInitialized: observable,
      activeConfig: observable.ref,
      wireguardState: observable,
      wireguardError: observable,
      locationList: computed({ keepAlive: true }),
      locations: computed({ keepAlive: true }),
      chosenEndpoints: computed({ keepAlive: true, equals: deepEqual }),
      wantedConfig: computed({ keepAlive: true }),
      activeIssue: computed,
      isActivated: computed,
      isConnected: computed,
      keepsRunningTunnel: computed,
      state: computed,
      setActiveConfig: action,
      setInitialized: action,
      setWireguardState: action,
      setWireguardError: action,
      applySettings: action,
      applyStored: action,
      applyData: action,
    });
  }

  // Its own step so that a change of the WireGuard data alone keeps the index.
  get locationList(): VpnData['locations'] {
    return this.data.locations;
  }

  get locations(): LocationIndex {
    return buildLocationIndex(this.locationList);
  }

  get chosenEndpoints(): ChosenEndpoint | null {
    if (!this.isInitialized || this.locations.size === 0) return null;
    return getEndpoints({ store: this, id: this.settings.id, stickyId: this.stickyId });
  }

  get wantedConfig(): WireGuardConfig | null {
    const chosen = this.chosenEndpoints;
    if (!chosen) return null;
    return buildWireGuardConfig(this.settings, this.data, chosen);
  }

  get activeIssue(): 'no-daemon' | null {
    return this.wireguardState === 'no-daemon' ? 'no-daemon' : null;
  }

  get isActivated(): boolean {
    return (
      this.activeIssue === null && this.settings.enabled && (this.activeConfig !== null || this.keepsRunningTunnel)
    );
  }

  get isConnected(): boolean {
    return this.isActivated && this.wireguardState === 'connected';
  }

  /**
   * A running tunnel is kept while the current data builds none (no server list, or the
   * service's data refused): it was built from good data, and only good data replaces it.
   * The daemon's word is enough: after a restart or a lost daemon the page no longer holds
   * the configuration of the tunnel it runs.
   */
  get keepsRunningTunnel(): boolean {
    return this.wantedConfig === null && (this.activeConfig !== null || tunnelRuns(this.wireguardState));
  }

  get state(): ConnectionState {
    const failed = this.settings.enabled && this.activeConfig === null && this.wireguardError !== null;
    return deriveState(
      this.wireguardState,
      this.settings.enabled,
      this.keepsRunningTunnel || deepEqual(this.activeConfig, this.wantedConfig),
      failed,
    );
  }

  // Store hooks.

  async init(): Promise<void> {
    const sticky = KeyValueStorage.getString(StorageKeys.vpnStickyId);
    this.applyStored(readStored(StorageKeys.vpnSettings), readStored(StorageKeys.vpnData), sticky ?? null);
    await this.adapter.init();
  }

  async postinit(): Promise<void> {
    this.setInitialized(true);
    const run = this.ensureState('postinit');
    let timer: ReturnType<typeof setTimeout> | undefined;
    await Promise.race([run, new Promise<void>((resolve) => (timer = setTimeout(resolve, POSTINIT_WAIT_MS)))]);
    clearTimeout(timer);
  }

  async terminate(): Promise<void> {
    await this.adapter.terminate();
    this.setInitialized(false);
  }

  async reset(): Promise<void> {
    await this.updateSettings({ reason: 'reset', enabled: false });
    this.setInitialized(false);
    KeyValueStorage.delete(StorageKeys.vpnSettings);
    KeyValueStorage.delete(StorageKeys.vpnStickyId);
    await this.init();
    await this.postinit();
  }

  async getMetadata(): Promise<VpnMetadata> {
    await this.ensureKeypair();
    const keypair = this.settings.keypair;
    return {
      engines: ['wireguard'],
      isActivated: this.isActivated,
      isConnected: this.isConnected,
      state: this.state,
      chosenEndpoints: this.chosenEndpoints,
      wireguard: keypair ? { publicKey: keypair.publicKey } : null,
    };
  }

  async onInfoUpdate(info: unknown): Promise<void> {
    const reply = asRecord(info);
    if ('vpn' in reply) await this.setData(asRecord(reply.vpn) as Partial<VpnData>);
  }

  // State changes.

  setActiveConfig(config: WireGuardConfig | null): void {
    this.activeConfig = config;
    this.wireguardError = null;
  }

  setStickyId(id: string | null): void {
    if (id === null) KeyValueStorage.delete(StorageKeys.vpnStickyId);
    else KeyValueStorage.setString(StorageKeys.vpnStickyId, id);
    this.stickyId = id;
  }

  setInitialized(value: boolean): void {
    this.isInitialized = value;
  }

  setWireguardState(state: WireguardState): void {
    this.wireguardState = state;
  }

  setWireguardError(text: string | null): void {
    this.wireguardError = text;
  }

  private applyStored(settings: Record<string, unknown>, data: Record<string, unknown>, sticky: string | null): void {
    this.settings = { ...DEFAULT_SETTINGS, ...settings } as VpnSettings;
    // Stored server data is held to the reply's record too: it may predate today's checks.
    const checked = vpnDataSchema.safeParse({ ...DEFAULT_DATA, ...data });
    this.data = checked.success ? checked.data : DEFAULT_DATA;
    this.stickyId = sticky || null;
    this.guardSecrets();
  }

  private applySettings(changes: SettingsChanges): void {
    if (this.wireguardError && this.settings.enabled && changes.enabled !== true) this.wireguardError = null;
    this.settings = { ...this.settings, ...changes };
  }

  private applyData(vpn: Partial<VpnData>): void {
    let next = this.data;
    if (vpn.locations !== undefined && !deepEqual(vpn.locations, next.locations))
      next = { ...next, locations: vpn.locations };
    if (vpn.wireguard !== undefined && !deepEqual(vpn.wireguard, next.wireguard))
      next = { ...next, wireguard: vpn.wireguard };
    this.data = next;
  }

  private guardSecrets(): void {
    Logger.addSecret(this.settings.keypair?.privateKey);
    Logger.addSecret(this.data.wireguard?.presharedKey);
  }

  // Operations.

  async updateSettings({ reason, ...changes }: SettingsUpdate): Promise<void> {
    this.logger.debug(`Update settings (${reason}): ${describeChanges(changes)}`);
    this.applySettings(changes);
    this.guardSecrets();
    KeyValueStorage.setObj(StorageKeys.vpnSettings, this.settings);
    let made: boolean;
    try {
      made = await this.ensureKeypair();
    } catch (error) {
      if (!this.settings.enabled) {
        // Switching off needs no key pair: the stop goes ahead and nothing is shown; the
        // failure is still the caller's.
        await this.ensureState('updateSettings');
      } else if (!this.activeConfig) {
        // Switched on with nothing that could start: a failure, not a start under way.
        this.onError(messageOf(error));
      }
      throw error;
    }
    if (!made) await this.ensureState('updateSettings');
  }

  async setData(vpn: Partial<VpnData>): Promise<void> {
    if (vpn.wireguard === null) this.logger.warn('The WireGuard data of the service was refused');
    this.applyData(vpn);
    this.guardSecrets();
    KeyValueStorage.setObj(StorageKeys.vpnData, this.data);
    await this.ensureState('updateData');
  }

  async ensureKeypair(): Promise<boolean> {
    if (this.settings.keypair) return false;
    if (this.keypairGeneration) {
      // Someone else is making the pair; ours is theirs.
      await this.keypairGeneration;
      return false;
    }
    if (this.wireguardState === 'no-daemon') {
      this.logger.warn('Daemon not connected, deferring keypair generation');
      return false;
    }
    this.logger.info('Generating new WireGuard keypair');
    const generation = (async () => {
      const keypair: WireGuardKeypair = await this.adapter.generateKeypair();
      Logger.addSecret(keypair.privateKey);
      await this.updateSettings({ reason: 'generateKeypair', keypair });
      return true;
    })();
    this.keypairGeneration = generation;
    try {
      return await generation;
    } finally {
      this.keypairGeneration = null;
    }
  }

  private refresh(reason: string): void {
    const user = this.root.user as Partial<UserUpdater> | null;
    if (typeof user?.update !== 'function') return;
    user.update(reason).catch((error: unknown) => this.logger.debug(`Refresh ${reason} failed:`, error));
  }

  private lookUpAddress(): void {
    void this.ip.update(true);
  }

  async ensureState(reason: string): Promise<void> {
    if (!this.isInitialized) return;
    if (this.isEnsuringState) {
      // The last press wins: the run under way may act on settings that changed since.
      this.logger.debug(`ensureState ${reason}: already in progress, running again after it`);
      this.rerunReason = reason;
      return;
    }
    this.isEnsuringState = true;
    try {
      for (let next: string | null = reason; next !== null && this.isInitialized; next = this.rerunReason) {
        this.rerunReason = null;
        await this.guardedRun(next);
      }
    } finally {
      this.isEnsuringState = false;
      this.rerunReason = null;
    }
  }

  private async guardedRun(reason: string): Promise<void> {
    try {
      await this.reconcile(reason);
    } catch (error) {
      const message = messageOf(error);
      this.logger.warn(`ensureState ${reason} failed with error ${message}`);
      this.onError(message);
    }
  }

  private async reconcile(reason: string): Promise<void> {
    // Switched off, a run only stops: it needs no key pair, and one that cannot be made is
    // no error of a tunnel that is off. The switch may move while the pair is made.
    if (this.settings.enabled && this.locations.size > 0) {
      try {
        if (await this.ensureKeypair()) return;
      } catch (error) {
        if (this.settings.enabled) throw error;
      }
    }
    if (!this.settings.enabled) {
      await this.stopUnwanted(reason);
      return;
    }
    if (this.keepsRunningTunnel) {
      this.logger.debug(`ensureState ${reason}: noop (the current data builds no tunnel; the running one stays)`);
      // An error from before (a daemon lost and back) no longer holds: the tunnel runs.
      if (this.wireguardError !== null) this.setWireguardError(null);
      return;
    }

    if (this.activeIssue) {
      if (this.activeConfig) {
        this.logger.info(`ensureState ${reason}: stop (active issue: ${this.activeIssue})`);
        this.setActiveConfig(null);
        this.ip.reset();
        await this.stopTunnel();
        this.lookUpAddress();
        this.refresh('vpn.enabledWithoutSettings');
      }
      this.logger.warn(`Temporary not available: ${this.state}`);
      this.onError('Temporary not available');
      return;
    }

    const wanted = this.wantedConfig;
    // Nothing running and nothing buildable is not "in agreement": the user is told below.
    if (wanted !== null && deepEqual(this.activeConfig, wanted)) {
      this.logger.debug(`ensureState ${reason}: noop`);
      return;
    }

    this.logger.info(`ensureState ${reason}: start (updated settings)`);
    if (!wanted) {
      if (isRefused(this.data, this.chosenEndpoints)) {
        // The service's data was refused where it came in: as if the daemon had refused it.
        this.logger.warn('Cannot start VPN: the server data was refused');
        this.onError('Failed to start VPN');
      } else {
        this.logger.warn('Cannot start VPN: Wanted config is empty');
        this.onError('Internal VPN config issue.');
      }
      return;
    }
    if (this.activeConfig) await this.stopTunnel();
    // A stop sent before this start no longer says what the daemon's next report means.
    this.stopSent = false;
    this.setActiveConfig(wanted);
    this.ip.reset();
    const started = await this.adapter.start(JSON.parse(JSON.stringify(wanted)) as WireGuardConfig);
    if (started) {
      this.lookUpAddress();
      if (this.settings.enabled) this.refresh('vpn.enabled');
    } else {
      // The adapter has told the user; the error stays until the next start.
      runInAction(() => (this.activeConfig = null));
    }
  }

  // Switched off: the tunnel this page started, or one the daemon runs without it
  // (found up at start-up), is brought down.
  private async stopUnwanted(reason: string): Promise<void> {
    if (!this.activeConfig && (this.activeIssue || this.stopSent || !tunnelHeld(this.wireguardState))) return;
    this.logger.info(`ensureState ${reason}: stop (not enabled)`);
    this.setActiveConfig(null);
    this.ip.reset();
    await this.stopTunnel();
    this.lookUpAddress();
    this.refresh('vpn.disabled');
  }

  private async stopTunnel(): Promise<void> {
    this.stopping = true;
    try {
      await this.adapter.stop();
    } finally {
      this.stopping = false;
      this.stopSent = true;
    }
  }

  onStateChanged({ state, error }: { state: WireguardState; error: string | null }): void {
    const old = this.wireguardState;
    if (state === old && !error) return;
    this.logger.info(`VPN state changed: ${old || 'none'} \u2192 ${state} - error: ${error || 'none'}`);
    if (state === 'connected' && old !== 'connected') haptic('success');
    // Reports answered before the stop are older than it.
    if (state !== old && !this.stopping) this.stopSent = false;
    this.setWireguardState(state);
    if (state === 'error' && error) {
      if (this.settings.enabled && error !== this.wireguardError) this.onError(error);
      return;
    }
    if (state === 'no-daemon') {
      this.setActiveConfig(null);
    } else if (this.settings.enabled || tunnelHeld(state)) {
      void this.ensureState('onStateChanged');
    }
  }

  onError(text: string): void {
    this.logger.info(`onError: ${text}`);
    this.setActiveConfig(null);
    this.setWireguardError(text);
    haptic('error');
    this.root.toast.error(this.root.i18n.t('vpn.error', { error: text }));
  }
}

/** What the home screen shows, from the tunnel's state, the switch and whether the tunnel is current. */
export function deriveState(
  wireguardState: WireguardState,
  enabled: boolean,
  activeIsWanted: boolean,
  startFailed: boolean,
): ConnectionState {
  if (wireguardState === 'no-daemon') return 'error';
  // Switched on, nothing started and an error held: a failure, not progress.
  if (wireguardState === 'disconnected' && startFailed) return 'error';
  if (wireguardState === 'connected' && (!enabled || !activeIsWanted)) return 'disconnecting';
  if (wireguardState === 'disconnected' && enabled) return 'connecting';
  return wireguardState;
}
