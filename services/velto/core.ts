import { getInternals, type VeltoInternals } from './internals';

export const NOT_IN_PROGRAM = 'The command bridge is only available inside the program window';

function internals(): VeltoInternals {
  const found = getInternals();
  if (!found) throw new Error(NOT_IN_PROGRAM);
  return found;
}

export function isBridgeAvailable(): boolean {
  return getInternals() !== undefined;
}

/** Calls a native command; rejects with the native side's plain error text. */
export async function invoke<T = unknown>(
  cmd: string,
  args: Record<string, unknown> | Uint8Array | ArrayBuffer = {},
): Promise<T> {
  const bridge = getInternals();
  if (!bridge) throw NOT_IN_PROGRAM;
  return (await bridge.invoke(cmd, args)) as T;
}

export function transformCallback<T = unknown>(fn: (payload: T) => void, once = false): number {
  return internals().transformCallback(fn as (payload: unknown) => void, once);
}

/** A stream from the native side: pass it as an argument, get every message in `onmessage`. */
export class Channel<T = unknown> {
  readonly id: number;
  onmessage: (message: T) => void = () => {};

  constructor(onmessage?: (message: T) => void) {
    if (onmessage) this.onmessage = onmessage;
    this.id = transformCallback<T>((message) => this.onmessage(message));
  }

  close(): void {
    getInternals()?.unregisterCallback(this.id);
  }

  toJSON(): string {
    return `__CHANNEL__:${this.id}`;
  }
}
