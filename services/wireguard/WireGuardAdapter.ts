import { isBridgeAvailable, type UnlistenFn } from '../velto';
import { toVpnConfig } from './config';
import { DaemonClient, type VeltoConnectionStatus } from './DaemonClient';
import { logger } from './logger';
import type { WireGuardConfig, WireGuardKeypair, WireguardState } from './types';

export const POLL_INTERVAL_MS = 1500;

/** What the adapter needs of the VPN store. */
export interface AdapterStore {
  onStateChanged(report: { state: WireguardState; error: string | null }): void;
  onError(text: string): void;
  readonly speed: { rx: { set(value: number): void }; tx: { set(value: number): void } };
}

const STATES: Record<string, WireguardState> = {
  Connected: 'connected',
  Connecting: 'connecting',
  Handshaking: 'connecting',
  Reconnecting: 'connecting',
  Disconnecting: 'disconnecting',
  Disconnected: 'disconnected',
  Error: 'error',
};

function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  const message = (error as { message?: unknown } | null)?.message;
  return typeof message === 'string' ? message : String(error);
}

function errorMessage(error: unknown): string | undefined {
  const message = (error as { message?: unknown } | null)?.message;
  return typeof message === 'string' && message !== '' ? message : undefined;
}

/** What the VPN store drives; the daemon adapter below, or a scripted one in tests. */
export interface VpnAdapter {
  init(): Promise<void>;
  terminate(): Promise<void>;
  start(config: WireGuardConfig): Promise<boolean>;
  stop(): Promise<void>;
  generateKeypair(): Promise<WireGuardKeypair>;
}

export class WireGuardAdapter implements VpnAdapter {
  readonly store: AdapterStore;
  readonly daemonClient: DaemonClient;
  pollingInterval: ReturnType<typeof setInterval> | null = null;
  unlistenConnection: UnlistenFn | null = null;
  unlistenStatusSync: UnlistenFn | null = null;

  constructor(store: AdapterStore, daemonClient = new DaemonClient()) {
    this.store = store;
    this.daemonClient = daemonClient;
  }

  async init(): Promise<void> {
    // A store reset runs init again: never hold two subscriptions of one event.
    await this.endSubscriptions();
    if (!isBridgeAvailable()) {
      // A plain browser: no daemon to follow.
      logger.warn('No command bridge; the VPN cannot be controlled here');
      return;
    }
    try {
      await this.pullStatus();
    } catch (error) {
      logger.warn('Failed to get initial daemon status:', error);
    }
    this.unlistenConnection = await this.daemonClient.onDaemonConnection((payload) => {
      logger.debug('Daemon connection state:', payload);
      if (payload.connected) {
        logger.info('Daemon connected and ready');
        // No pull now: the native side sends its own status after connecting.
        this.startPolling();
      } else {
        this.store.onStateChanged({ state: 'no-daemon', error: null });
        logger.info('Daemon disconnected');
        this.stopPolling();
      }
    });
    this.unlistenStatusSync = await this.daemonClient.onStatusSync((payload) => {
      logger.info('Received status sync from daemon:', payload?.state);
      this.handleStatusUpdate(payload);
    });
    this.startPolling();
  }

  async terminate(): Promise<void> {
    this.stopPolling();
    await this.endSubscriptions();
    this.daemonClient.cleanup();
  }

  private async endSubscriptions(): Promise<void> {
    const stops = [this.unlistenConnection, this.unlistenStatusSync];
    this.unlistenConnection = null;
    this.unlistenStatusSync = null;
    for (const stop of stops) {
      try {
        await stop?.();
      } catch (error) {
        logger.debug('Ending a subscription failed:', error);
      }
    }
  }

  mapConnectionState(state: string): WireguardState {
    const mapped = Object.prototype.hasOwnProperty.call(STATES, state) ? STATES[state] : undefined;
    if (!mapped) throw new Error(`Unknown connection state: ${state}`);
    return mapped;
  }

  handleStatusUpdate(status: VeltoConnectionStatus): void {
    const state = this.mapConnectionState(status.state);
    this.store.onStateChanged({ state, error: status.error ? status.error : null });
    if (status.state === 'Connected') {
      if (typeof status.rx_bandwidth === 'number') this.store.speed.rx.set(status.rx_bandwidth);
      if (typeof status.tx_bandwidth === 'number') this.store.speed.tx.set(status.tx_bandwidth);
    }
  }

  async pullStatus(): Promise<void> {
    this.handleStatusUpdate(await this.daemonClient.getStatus());
  }

  startPolling(): void {
    if (this.pollingInterval) return;
    logger.info('Starting status polling (every 1.5s)');
    this.pollingInterval = setInterval(() => {
      this.pullStatus().catch((error: unknown) => logger.debug('Status poll failed:', error));
    }, POLL_INTERVAL_MS);
  }

  stopPolling(): void {
    if (!this.pollingInterval) return;
    logger.info('Stopping status polling');
    clearInterval(this.pollingInterval);
    this.pollingInterval = null;
  }

  async start(config: WireGuardConfig): Promise<boolean> {
    try {
      await this.daemonClient.setConfig(toVpnConfig(config));
      logger.info('VPN config set successfully');
      await this.daemonClient.connect();
      logger.info('VPN connection initiated');
      return true;
    } catch (error) {
      logger.error(`Failed to start wireguard: ${errorText(error)}`);
      this.store.onError(errorMessage(error) ?? 'Failed to start VPN');
      return false;
    }
  }

  async stop(): Promise<void> {
    try {
      await this.daemonClient.disconnect();
      logger.info('VPN disconnected');
    } catch (error) {
      logger.warn(`Failed to stop wireguard: ${errorText(error)}`);
    }
  }

  async generateKeypair(): Promise<WireGuardKeypair> {
    logger.info('Generating WireGuard keypair via daemon');
    try {
      const pair = await this.daemonClient.generateKeypair();
      return { privateKey: pair.private_key, publicKey: pair.public_key };
    } catch (error) {
      const text = `Failed to generate keypair: ${errorText(error)}`;
      logger.error(text);
      throw new Error(text, { cause: error });
    }
  }
}
