import { action, makeObservable, observable } from 'mobx';
import { Logger, type LogLevel, type LogSink } from '../services/logger';
import type { Store } from './types';

export interface LogRecord {
  timestamp: number;
  level: LogLevel;
  source: 'APP' | 'DAEMON';
  tag: string;
  message: unknown;
  args?: unknown[];
}

export interface LogMetadata {
  logCount: number;
  maxLogs: number;
  oldestLog?: number;
  newestLog?: number;
}

export class LogStore implements Store, LogSink {
  readonly storeName = 'log';
  readonly maxLogs = 500;
  logs: LogRecord[] = [];
  readonly root: { readonly type: string };

  constructor(root: { readonly type: string }) {
    this.root = root;
    makeObservable(this, { logs: observable.shallow, addLog: action, clearLogs: action });
  }

  async init(): Promise<void> {
    Logger.store = this;
  }

  // Append and drop in one action, so no observer ever sees more than maxLogs.
  addLog(level: LogLevel, tag: string, message: unknown, args: unknown[]): void {
    const record: LogRecord = { timestamp: Date.now(), level, source: 'APP', tag, message };
    if (args.length > 0) record.args = args;
    this.logs.push(record);
    if (this.logs.length > this.maxLogs) this.logs.splice(0, this.logs.length - this.maxLogs);
  }

  getLogs(): LogRecord[] {
    return this.logs.slice();
  }

  clearLogs(): void {
    this.logs.splice(0, this.logs.length);
  }

  async getMetadata(): Promise<LogMetadata> {
    const meta: LogMetadata = { logCount: this.logs.length, maxLogs: this.maxLogs };
    const first = this.logs[0];
    const last = this.logs[this.logs.length - 1];
    if (first && last) {
      meta.oldestLog = first.timestamp;
      meta.newestLog = last.timestamp;
    }
    return meta;
  }
}
