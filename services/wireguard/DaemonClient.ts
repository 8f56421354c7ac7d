import { invoke, listen, type UnlistenFn } from '../velto';
import type { VpnConfig } from './types';

/** The status record of "vpn_get_status" and "vpn-status-sync" (members the page reads typed). */
export interface VeltoConnectionStatus {
  state: string;
  error: string | null;
  rx_bandwidth?: number | null;
  tx_bandwidth?: number | null;
  [other: string]: unknown;
}

export interface KeypairResult {
  private_key: string;
  public_key: string;
}

export interface VeltoLogEntry {
  timestamp: number;
  level: string;
  target: string;
  message: string;
}

export interface DaemonConnectionEvent {
  connected: boolean;
  timestamp: string;
}

/** One method per native VPN command and event; answers and rejections pass through unchanged. */
export class DaemonClient {
  async connect(): Promise<void> {
    await invoke('vpn_connect');
  }

  async disconnect(): Promise<void> {
    await invoke('vpn_disconnect');
  }

  getStatus(): Promise<VeltoConnectionStatus> {
    return invoke<VeltoConnectionStatus>('vpn_get_status');
  }

  async setConfig(config: VpnConfig): Promise<void> {
    await invoke('vpn_set_config', { config });
  }

  generateKeypair(): Promise<KeypairResult> {
    return invoke<KeypairResult>('vpn_generate_keypair');
  }

  getDaemonLogs(count = 100): Promise<VeltoLogEntry[]> {
    return invoke<VeltoLogEntry[]>('vpn_get_daemon_logs', { count });
  }

  isDaemonConnected(): Promise<boolean> {
    return invoke<boolean>('vpn_is_daemon_connected');
  }

  isServiceInstalled(): Promise<boolean> {
    return invoke<boolean>('vpn_is_service_installed');
  }

  isServiceRunning(): Promise<boolean> {
    return invoke<boolean>('vpn_is_service_running');
  }

  onDaemonConnection(handler: (payload: DaemonConnectionEvent) => void): Promise<UnlistenFn> {
    return listen<DaemonConnectionEvent>('vpn-daemon-connection', (event) => handler(event.payload));
  }

  onStatusSync(handler: (payload: VeltoConnectionStatus) => void): Promise<UnlistenFn> {
    return listen<VeltoConnectionStatus>('vpn-status-sync', (event) => handler(event.payload));
  }

  cleanup(): void {}
}
