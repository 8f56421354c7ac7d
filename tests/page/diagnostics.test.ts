import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  copyText,
  daemonRecord,
  filterLogs,
  getDaemonLogs,
  mergeLogs,
  redactMetadata,
  type LogFilter,
  type VeltoLogEntry,
} from '../../services/diagnostics';
import { Logger } from '../../services/logger';
import type { LogRecord } from '../../stores/LogStore';

const app = (timestamp: number, level: LogRecord['level'], message: string, args?: unknown[]): LogRecord => ({
  timestamp,
  level,
  source: 'APP',
  tag: '[main]vpn',
  message,
  ...(args ? { args } : {}),
});
const daemon = (timestamp: number, level: string, target: string, message: string): VeltoLogEntry => ({
  timestamp,
  level,
  target,
  message,
});

afterEach(() => {
  delete (window as { __VELTO_INTERNALS__?: unknown }).__VELTO_INTERNALS__;
});

describe('daemon lines', () => {
  it.each([
    ['TRACE', 'debug'],
    ['debug', 'debug'],
    ['Info', 'info'],
    ['WARN', 'warn'],
    ['Warning', 'warn'],
    ['error', 'error'],
    ['fatal', 'log'],
    ['', 'log'],
  ])('level %j maps to %j', (level, expected) => {
    expect(daemonRecord(daemon(1, level, 'x', 'm')).level).toBe(expected);
  });

  it.each([
    ['kalmird::tunnel::handshake', 'handshake'],
    ['kalmird::main', 'main'],
    ['plain', 'plain'],
    ['', ''],
  ])('target %j shows the tag %j', (target, tag) => {
    expect(daemonRecord(daemon(1, 'info', target, 'm'))).toEqual({
      timestamp: 1,
      level: 'info',
      source: 'DAEMON',
      tag,
      message: 'm',
    });
  });
});

describe('merge and filter', () => {
  const page = [app(10, 'info', 'page a'), app(30, 'error', 'page b'), app(50, 'debug', 'page c', [{ id: 3 }])];
  const fromDaemon = [
    daemon(20, 'WARNING', 'kalmird::tunnel', 'daemon a'),
    daemon(30, 'info', 'kalmird::main', 'daemon b'),
  ];
  const merged = mergeLogs(page, fromDaemon);

  it('orders by time and keeps page lines before daemon lines at equal times', () => {
    expect(merged.map((e) => e.message)).toEqual(['page a', 'daemon a', 'page b', 'daemon b', 'page c']);
  });

  it.each<[LogFilter, string[]]>([
    ['all', ['page a', 'daemon a', 'page b', 'daemon b', 'page c']],
    ['app', ['page a', 'page b', 'page c']],
    ['daemon', ['daemon a', 'daemon b']],
    ['errors', ['daemon a', 'page b']],
  ])('the filter %j shows %j', (filter, messages) => {
    expect(filterLogs(merged, filter).map((e) => e.message)).toEqual(messages);
  });

  it('keeps all 1000 of 500 + 500 lines and only the newest 1000 beyond that', () => {
    const ring = Array.from({ length: 500 }, (_, i) => app(i * 2, 'info', `p${i}`));
    const lines = (n: number) => Array.from({ length: n }, (_, i) => daemon(i * 2 + 1, 'info', 't', `d${i}`));
    expect(mergeLogs(ring, lines(500))).toHaveLength(1000);
    const over = mergeLogs(ring, lines(600));
    expect(over).toHaveLength(1000);
    expect(over[0]!.message).toBe('p50');
    expect(over.at(-1)!.message).toBe('d599');
  });
});

describe('copy', () => {
  it('writes the visible lines oldest first, args as JSON, no trailing space', () => {
    vi.setSystemTime(new Date(2026, 11, 15, 9, 5, 7));
    const t = Date.now();
    const merged = mergeLogs(
      [app(t, 'info', 'page only'), app(t + 1000, 'warn', 'with args', [{ a: 1 }, 'x'])],
      [daemon(t + 2000, 'error', 'kalmird::tunnel', 'tunnel failed')],
    );
    expect(copyText(merged).split('\n')).toEqual([
      '2026-12-15 09:05:07 APP INFO [[main]vpn] page only',
      '2026-12-15 09:05:08 APP WARN [[main]vpn] with args [{"a":1},"x"]',
      '2026-12-15 09:05:09 DAEMON ERROR [tunnel] tunnel failed',
    ]);
    expect(copyText(filterLogs(merged, 'daemon'))).toBe('2026-12-15 09:05:09 DAEMON ERROR [tunnel] tunnel failed');
    vi.useRealTimers();
  });

  it('masks registered secrets in copied lines and in the diagnostic data', () => {
    const token = 'tok-0123456789abcdef';
    Logger.addSecret(token);
    try {
      const text = copyText([app(0, 'info', `Authorization: Bearer ${token}`, [{ header: token }])]);
      expect(text).not.toContain(token);
      const meta = redactMetadata({
        user: { token, hasToken: true, email: 'a@b.c' },
        vpn: { keypair: { publicKey: 'pub', privateKey: 'priv' }, note: `t=${token}` },
      });
      expect(JSON.stringify(meta)).not.toContain(token);
      expect(JSON.stringify(meta)).not.toContain('priv"');
      expect(meta).toMatchObject({
        user: { email: 'a@b.c' },
        vpn: { keypair: { publicKey: 'pub', privateKey: '[redacted]' } },
      });
    } finally {
      Logger.removeSecret(token);
    }
  });
});

describe('getDaemonLogs', () => {
  it('asks for the count and answers the entries', async () => {
    const invoke = vi.fn(async () => [daemon(1, 'info', 'a', 'b')]);
    window.__VELTO_INTERNALS__ = { invoke, transformCallback: () => 0, unregisterCallback: () => {} };
    expect(await getDaemonLogs(500)).toHaveLength(1);
    expect(invoke).toHaveBeenCalledWith('vpn_get_daemon_logs', { count: 500 });
  });

  it('answers an empty list with a console warning when the daemon cannot be asked', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    window.__VELTO_INTERNALS__ = {
      invoke: async () => Promise.reject('Daemon connection lost'),
      transformCallback: () => 0,
      unregisterCallback: () => {},
    };
    expect(await getDaemonLogs()).toEqual([]);
    expect(warn).toHaveBeenCalledWith('Failed to get daemon logs:', 'Daemon connection lost');
  });
});
