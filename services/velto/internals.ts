// What the shell puts on the window before any script of the page runs.
export interface VeltoOsInfo {
  platform: string;
  arch: string;
  family: string;
  os_type: string;
  version: string;
  exe_extension: string;
  eol: string;
}

export interface VeltoInternals {
  invoke(cmd: string, args?: unknown, options?: unknown): Promise<unknown>;
  transformCallback(fn: (payload: unknown) => void, once?: boolean): number;
  unregisterCallback(id: number): void;
  metadata?: { currentWindow?: { label?: string } };
  plugins?: {
    os?: Partial<VeltoOsInfo>;
    storage?: { key?: string };
  };
}

declare global {
  interface Window {
    __VELTO__?: boolean;
    __VELTO_INTERNALS__?: VeltoInternals;
    __KALMIR_APP_SETTINGS__?: unknown;
    __KALMIR_ROUTER_HYDRATE__?: boolean;
    /** Present only when a benchmark launched the program (VELTO_BENCH). */
    __VELTO_BENCH__?: { screenShown(): void };
  }
}

export function getInternals(): VeltoInternals | undefined {
  return typeof window === 'undefined' ? undefined : window.__VELTO_INTERNALS__;
}
