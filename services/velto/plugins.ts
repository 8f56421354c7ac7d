import { Channel, invoke } from './core';
import { getInternals, type VeltoOsInfo } from './internals';

// Thin typed wrappers of the plug-ins the page uses.

export interface UpdateHandle {
  rid: number;
  version: string;
  currentVersion?: string;
  body?: string | null;
  date?: string | null;
  [extra: string]: unknown;
}

export type DownloadEvent =
  | { event: 'Started'; data: { contentLength: number | null } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished' };

/** How the updater answers a download or install of an offer this process has installed already. */
export const UPDATE_ALREADY_INSTALLED = 'update already installed:';

export const updater = {
  /** Null when the program is current. */
  async check(): Promise<UpdateHandle | null> {
    return (await invoke<UpdateHandle | null>('plugin:updater|check', {})) ?? null;
  },
  async downloadAndInstall(update: UpdateHandle, onEvent?: (event: DownloadEvent) => void): Promise<void> {
    const channel = new Channel<DownloadEvent>(onEvent);
    try {
      await invoke('plugin:updater|download_and_install', { rid: update.rid, onEvent: channel.toJSON() });
    } finally {
      channel.close();
    }
  },
};

export const processPlugin = {
  async restart(): Promise<void> {
    await invoke('plugin:process|restart');
  },
  async exit(code = 0): Promise<void> {
    await invoke('plugin:process|exit', { code });
  },
};

export const app = {
  async version(): Promise<string> {
    return invoke<string>('plugin:app|version');
  },
  async name(): Promise<string> {
    return invoke<string>('plugin:app|name');
  },
};

export const autostart = {
  async isEnabled(): Promise<boolean> {
    return invoke<boolean>('plugin:autostart|is_enabled');
  },
  async enable(): Promise<void> {
    await invoke('plugin:autostart|enable');
  },
  async disable(): Promise<void> {
    await invoke('plugin:autostart|disable');
  },
};

/** OS facts the shell hands over before the page runs; absent outside the program. */
export function osInfo(): Partial<VeltoOsInfo> {
  return { ...(getInternals()?.plugins?.os ?? {}) };
}

export function currentWindowLabel(): string | undefined {
  return getInternals()?.metadata?.currentWindow?.label;
}

export const shell = {
  /** Hands an http(s) address to the user's browser. */
  async open(path: string): Promise<void> {
    await invoke('plugin:shell|open', { path });
  },
};
