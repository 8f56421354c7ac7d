export type LogLevel = 'debug' | 'log' | 'info' | 'warn' | 'error';

export const LOG_LEVELS: readonly LogLevel[] = ['debug', 'log', 'info', 'warn', 'error'];

const ESC = '\u001b';
const LABELS: Record<LogLevel, string> = {
  debug: `${ESC}[90mDBG${ESC}[0m`,
  log: `${ESC}[37mLOG${ESC}[0m`,
  info: `${ESC}[36mINF${ESC}[0m`,
  warn: `${ESC}[33mWRN${ESC}[0m`,
  error: `${ESC}[31mERR${ESC}[0m`,
};

/** What a logger needs of the ring; `LogStore` implements it. */
export interface LogSink {
  readonly root: { readonly type: string };
  addLog(level: LogLevel, tag: string, message: unknown, args: unknown[]): void;
}

type LogFn = (message: unknown, ...args: unknown[]) => void;

// Secrets that must never reach a log line. Stores register the token and private keys
// they hold; any text containing one is masked before it is printed or recorded.
const secrets = new Set<string>();
const MASK = '[redacted]';

function scrub(value: unknown, depth = 0): unknown {
  if (secrets.size === 0) return value;
  if (typeof value === 'string') {
    let out = value;
    for (const s of secrets) if (out.includes(s)) out = out.split(s).join(MASK);
    return out;
  }
  if (depth > 6 || value === null || typeof value !== 'object') return value;
  if (value instanceof Error) {
    const message = scrub(value.message, depth + 1) as string;
    if (message === value.message) return value;
    const copy = new Error(message);
    copy.name = value.name;
    return copy;
  }
  if (Array.isArray(value)) {
    const items = value.map((v) => scrub(v, depth + 1));
    return items.some((v, i) => v !== value[i]) ? items : value;
  }
  if (Object.getPrototypeOf(value) !== Object.prototype) return value;
  let changed = false;
  const copy: Record<string, unknown> = {};
  for (const [k, v] of Object.entries(value)) {
    const s = scrub(v, depth + 1);
    if (s !== v) changed = true;
    copy[k] = s;
  }
  return changed ? copy : value;
}

export class Logger {
  /** The ring every logger records into; set by the log store's init. */
  static store: LogSink | null = null;

  /** Registers a value (token, private key) that no log line may show. */
  static addSecret(value: string | null | undefined): void {
    if (value && value.length >= 8) secrets.add(value);
  }

  static removeSecret(value: string | null | undefined): void {
    if (value) secrets.delete(value);
  }

  /** The value with every registered secret masked, for anything shown outside a log line. */
  static redact<T>(value: T): T {
    return scrub(value) as T;
  }

  readonly tag: string;
  debug!: LogFn;
  log!: LogFn;
  info!: LogFn;
  warn!: LogFn;
  error!: LogFn;

  constructor(tag: string, level: LogLevel = 'log') {
    this.tag = tag;
    this.setLevel(level);
  }

  get fullTag(): string {
    const store = Logger.store;
    return store ? `[${store.root.type}]${this.tag}` : this.tag;
  }

  setLevel(level: LogLevel | string): void {
    const min = LOG_LEVELS.indexOf(level as LogLevel);
    for (const [index, name] of LOG_LEVELS.entries()) {
      this[name] = this.make(name, min === -1 || index >= min);
    }
  }

  private make(level: LogLevel, prints: boolean): LogFn {
    return (rawMessage: unknown, ...rawArgs: unknown[]) => {
      const message = scrub(rawMessage);
      const args = rawArgs.map((a) => scrub(a));
      const tag = this.fullTag;
      if (prints) {
        // Always the plain log output: the level is in the label.
        console.log(`${LABELS[level]} ${tag}: ${String(message)}`, ...args);
      }
      Logger.store?.addLog(level, tag, message, args);
    };
  }
}

export function secretsForTests(): Set<string> {
  return secrets;
}
