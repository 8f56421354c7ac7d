import { Logger, type LogLevel } from './logger';
import { DaemonClient, type VeltoLogEntry } from './wireguard/DaemonClient';
import type { LogRecord } from '../stores/LogStore';

export type { VeltoLogEntry };

const daemon = new DaemonClient();

export type LogFilter = 'all' | 'app' | 'daemon' | 'errors';

export const LOG_FILTERS: { key: LogFilter; label: string }[] = [
  { key: 'all', label: 'All' },
  { key: 'app', label: 'App' },
  { key: 'daemon', label: 'Daemon' },
  { key: 'errors', label: 'Errors' },
];

export const DAEMON_LOG_COUNT = 500;
export const MAX_LINES = 1000;
export const REFRESH_MS = 2000;

/** The daemon's recent log lines; empty when it cannot be asked. */
export async function getDaemonLogs(count = 100): Promise<VeltoLogEntry[]> {
  try {
    const entries = await daemon.getDaemonLogs(count);
    return Array.isArray(entries) ? entries : [];
  } catch (error) {
    console.warn('Failed to get daemon logs:', error);
    return [];
  }
}

const LEVELS: Record<string, LogLevel> = {
  trace: 'debug',
  debug: 'debug',
  info: 'info',
  warn: 'warn',
  warning: 'warn',
  error: 'error',
};

export function daemonRecord(entry: VeltoLogEntry): LogRecord {
  const target = String(entry.target ?? '');
  const cut = target.lastIndexOf('::');
  return {
    timestamp: Number(entry.timestamp),
    level: LEVELS[String(entry.level ?? '').toLowerCase()] ?? 'log',
    source: 'DAEMON',
    tag: cut === -1 ? target : target.slice(cut + 2),
    message: entry.message,
  };
}

/** Page lines then daemon lines, in time order (a stable sort keeps that order for equal times), newest 1000. */
export function mergeLogs(app: LogRecord[], daemon: VeltoLogEntry[]): LogRecord[] {
  const merged = [...app, ...daemon.map(daemonRecord)];
  merged.sort((a, b) => a.timestamp - b.timestamp);
  return merged.slice(-MAX_LINES);
}

export function filterLogs(entries: LogRecord[], filter: LogFilter): LogRecord[] {
  switch (filter) {
    case 'app':
      return entries.filter((e) => e.source === 'APP');
    case 'daemon':
      return entries.filter((e) => e.source === 'DAEMON');
    case 'errors':
      return entries.filter((e) => e.level === 'error' || e.level === 'warn');
    default:
      return entries.slice();
  }
}

function text(value: unknown): string {
  if (typeof value === 'string') return value;
  if (value instanceof Error) return value.message;
  try {
    return typeof value === 'object' && value !== null ? JSON.stringify(value) : String(value);
  } catch {
    return String(value);
  }
}

/** "2026-12-15 21:42:52" in local time. */
export function copyTime(timestamp: number): string {
  return new Date(timestamp).toLocaleString('sv-SE').replace('T', ' ');
}

/** "21:42:52" in local time. */
export function listTime(timestamp: number): string {
  return new Date(timestamp).toLocaleTimeString('en-GB', { hour12: false });
}

export function messageText(record: LogRecord): string {
  return text(Logger.redact(record.message));
}

/** The copied text of the visible lines, oldest first. */
export function copyText(visible: LogRecord[]): string {
  return visible
    .map((e) => {
      const args = e.args !== undefined ? text(Logger.redact(e.args)) : '';
      return [copyTime(e.timestamp), e.source, e.level.toUpperCase(), `[${e.tag}]`, messageText(e), args]
        .join(' ')
        .trimEnd();
    })
    .join('\n');
}

const SECRET_KEY = /token|password|passwd|secret|private|preshared/i;

/** The diagnostic data as shown and copied: secrets masked, secret-named fields dropped. */
export function redactMetadata(value: unknown, depth = 0): unknown {
  const scrubbed = depth === 0 ? Logger.redact(value) : value;
  if (depth > 12 || scrubbed === null || typeof scrubbed !== 'object') return scrubbed;
  if (Array.isArray(scrubbed)) return scrubbed.map((v) => redactMetadata(v, depth + 1));
  const out: Record<string, unknown> = {};
  for (const [k, v] of Object.entries(scrubbed))
    out[k] = SECRET_KEY.test(k) ? '[redacted]' : redactMetadata(v, depth + 1);
  return out;
}

/** Writes text to the clipboard; the web view may refuse the async API, so a selection copy backs it. */
export async function writeClipboard(value: string): Promise<void> {
  try {
    if (navigator.clipboard?.writeText) {
      await navigator.clipboard.writeText(value);
      return;
    }
  } catch {
    // fall through to the selection copy
  }
  const area = document.createElement('textarea');
  area.value = value;
  area.setAttribute('readonly', '');
  area.style.position = 'fixed';
  area.style.opacity = '0';
  document.body.appendChild(area);
  area.select();
  const ok = document.execCommand('copy');
  area.remove();
  if (!ok) throw new Error('The clipboard cannot be written');
}
