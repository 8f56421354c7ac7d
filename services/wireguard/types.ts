// The server data of the "/infos" reply, as the service records define it.
import type { VpnLocation } from '../api';
export type { VpnData, VpnLocation, WireGuardData } from '../api';

export interface WireGuardKeypair {
  privateKey: string;
  publicKey: string;
}

export interface VpnSettings {
  enabled: boolean;
  id: string | null;
  backgroundRestart: boolean;
  keypair: WireGuardKeypair | null;
  [other: string]: unknown;
}

export interface LocationEntry {
  country: VpnLocation;
  city?: VpnLocation;
  server?: VpnLocation;
}

export interface ChosenEndpoint {
  id: string | null;
  label: string;
  flag: string;
  server: VpnLocation;
  ping: number;
}

export interface WireGuardConfig {
  enabled: boolean;
  backgroundRestart: boolean;
  keypair: WireGuardKeypair;
  id: string | null;
  label: string;
  interface: { privateKey: string; addresses: string[]; mtu: number; dns: string[] };
  peer: {
    publicKey: string;
    presharedKey: string;
    endpoint: string;
    persistentKeepalive: number;
    allowedIps: string[];
  };
}

/** The native record for "vpn_set_config"; members in this order. */
export interface VpnConfig {
  private_key: string;
  public_key: string;
  preshared_key: string;
  endpoint: string;
  keepalive?: number;
  addresses: string[];
  allowed_ips: string[];
  dns: string[];
  mtu: number;
}

export type WireguardState = 'disconnected' | 'connecting' | 'connected' | 'disconnecting' | 'error' | 'no-daemon';
export type ConnectionState = Exclude<WireguardState, 'no-daemon'>;
