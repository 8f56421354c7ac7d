import { logger } from './logger';
import type { ChosenEndpoint, VpnConfig, VpnData, VpnSettings, WireGuardConfig } from './types';

export const WIREGUARD_MTU = 1420;
export const PERSISTENT_KEEPALIVE = 25;

// All of IPv4 except 0.0.0.0/8, 10.0.0.0/8, 172.16.0.0/12, 192.168.0.0/16 and 224.0.0.0/3:
// local networks and multicast stay off the tunnel.
export const TUNNELED_IPV4 = Object.freeze([
  '1.0.0.0/8',
  '2.0.0.0/7',
  '4.0.0.0/6',
  '8.0.0.0/7',
  '11.0.0.0/8',
  '12.0.0.0/6',
  '16.0.0.0/4',
  '32.0.0.0/3',
  '64.0.0.0/2',
  '128.0.0.0/3',
  '160.0.0.0/5',
  '168.0.0.0/6',
  '172.0.0.0/12',
  '172.32.0.0/11',
  '172.64.0.0/10',
  '172.128.0.0/9',
  '173.0.0.0/8',
  '174.0.0.0/7',
  '176.0.0.0/4',
  '192.0.0.0/9',
  '192.128.0.0/11',
  '192.160.0.0/13',
  '192.169.0.0/16',
  '192.170.0.0/15',
  '192.172.0.0/14',
  '192.176.0.0/12',
  '192.192.0.0/10',
  '193.0.0.0/8',
  '194.0.0.0/7',
  '196.0.0.0/6',
  '200.0.0.0/5',
  '208.0.0.0/4',
]);

export function buildWireGuardConfig(
  settings: VpnSettings,
  data: VpnData,
  chosen: ChosenEndpoint | null,
): WireGuardConfig | null {
  const keypair = settings.keypair;
  const wireguard = data.wireguard;
  if (!keypair || !wireguard) {
    logger.warn('Missing required config data');
    return null;
  }
  const server = chosen?.server;
  if (!chosen || !server || !server.key) {
    logger.error('No valid server found in endpoints');
    return null;
  }
  return {
    enabled: settings.enabled,
    backgroundRestart: settings.backgroundRestart,
    keypair,
    id: chosen.id,
    label: chosen.label || (chosen.id ?? ''),
    interface: {
      privateKey: keypair.privateKey,
      addresses: wireguard.addresses,
      mtu: WIREGUARD_MTU,
      dns: wireguard.dns,
    },
    peer: {
      publicKey: server.key,
      presharedKey: wireguard.presharedKey,
      endpoint: `${server.ip}:${wireguard.port}`,
      persistentKeepalive: PERSISTENT_KEEPALIVE,
      allowedIps: [...wireguard.peerAddresses, ...TUNNELED_IPV4, '::/0'],
    },
  };
}

/** Whether a start cannot be built because the service sent data that was refused. */
export function isRefused(data: VpnData, chosen: ChosenEndpoint | null): boolean {
  return data.wireguard === null || chosen?.server.key === null;
}

/** The daemon's record of a configuration, members in the native field order. */
export function toVpnConfig(config: WireGuardConfig): VpnConfig {
  const keepalive = config.peer.persistentKeepalive;
  return {
    private_key: config.interface.privateKey,
    public_key: config.peer.publicKey,
    preshared_key: config.peer.presharedKey,
    endpoint: config.peer.endpoint,
    ...(keepalive ? { keepalive } : {}),
    addresses: [...config.interface.addresses],
    allowed_ips: [...config.peer.allowedIps],
    dns: [...config.interface.dns],
    mtu: config.interface.mtu,
  };
}
