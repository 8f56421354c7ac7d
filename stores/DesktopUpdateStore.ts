import { action, computed, makeObservable, observable, runInAction } from 'mobx';
import { Logger } from '../services/logger';
import AppSettings from '../services/settings';
import {
  app as appPlugin,
  fetch as veltoFetch,
  osInfo,
  processPlugin,
  UPDATE_ALREADY_INSTALLED,
  updater,
  type DownloadEvent,
  type UpdateHandle,
} from '../services/velto';
import type { Store } from './types';

export interface ExtendedUpdateInfo {
  mandatory: boolean;
}

/** What the store needs of the shell; the tests script it. */
export interface UpdatePlatform {
  check(): Promise<UpdateHandle | null>;
  downloadAndInstall(update: UpdateHandle, onEvent: (event: DownloadEvent) => void): Promise<void>;
  restart(): Promise<void>;
  version(): Promise<string>;
  os(): { platform?: string; arch?: string };
  get(url: string): Promise<{ status: number; text(): string }>;
}

export const veltoUpdatePlatform: UpdatePlatform = {
  check: () => updater.check(),
  downloadAndInstall: (update, onEvent) => updater.downloadAndInstall(update, onEvent),
  restart: () => processPlugin.restart(),
  version: () => appPlugin.version(),
  os: () => osInfo(),
  get: (url) => veltoFetch(url, { method: 'GET' }),
};

const OS_PART: Record<string, string> = { linux: 'linux', windows: 'windows', macos: 'darwin' };
const ARCH_PART: Record<string, string> = { x86_64: 'x86_64', x86: 'i686', arm64: 'aarch64', aarch64: 'aarch64' };

/** The update-information address: the updater's own endpoint path on the website origin. */
export function updateInfoUrl(platform: string, arch: string, version: string): string {
  const os = OS_PART[platform] ?? platform;
  const cpu = ARCH_PART[arch] ?? arch;
  return `${AppSettings.websiteUrl}/updates/${AppSettings.app}/velto/${os}-${cpu}?currentVersion=${version}`;
}

function messageOf(error: unknown): string {
  if (error instanceof Error && error.message) return error.message;
  if (typeof error === 'object' && error !== null && typeof (error as { message?: unknown }).message === 'string') {
    const text = (error as { message: string }).message;
    if (text) return text;
  }
  return String(error);
}

export const CHECK_INTERVAL_MS = 21_600_000;

export class DesktopUpdateStore implements Store {
  readonly storeName = 'veltoUpdate';
  readonly logger = new Logger('velto-update', 'debug');
  readonly root: { readonly type: string };
  private readonly platform: UpdatePlatform;

  checking = false;
  downloading = false;
  installing = false;
  available = false;
  version: string | null = null;
  body: string | null = null;
  error: string | null = null;
  downloadProgress = 0;
  totalBytes: number | null = null;
  downloadedBytes = 0;
  mandatory = false;

  private update: UpdateHandle | null = null;
  private checkInterval: ReturnType<typeof setInterval> | null = null;

  constructor(root: { readonly type: string }, platform: UpdatePlatform = veltoUpdatePlatform) {
    this.root = root;
    this.platform = platform;
    makeObservable(this, {
      checking: observable,
      downloading: observable,
      installing: observable,
      available: observable,
      version: observable,
      body: observable,
      error: observable,
      downloadProgress: observable,
      totalBytes: observable,
      downloadedBytes: observable,
      mandatory: observable,
      hasUpdate: computed,
      dismiss: action,
      onDownloadEvent: action,
    });
  }

  get hasUpdate(): boolean {
    return this.available && !this.downloading && !this.installing;
  }

  async preinit(): Promise<void> {}

  async init(): Promise<void> {
    if (this.root.type !== 'main') return;
    void this.check();
    this.checkInterval = setInterval(() => void this.check(), CHECK_INTERVAL_MS);
  }

  async terminate(): Promise<void> {
    if (this.checkInterval !== null) clearInterval(this.checkInterval);
    this.checkInterval = null;
  }

  async check(): Promise<void> {
    if (this.checking || this.downloading) return;
    runInAction(() => {
      this.checking = true;
      this.error = null;
    });
    this.logger.debug('Checking for updates...');
    try {
      const update = await this.platform.check();
      if (!update) {
        this.logger.debug('No update available');
        runInAction(() => {
          this.available = false;
          this.mandatory = false;
        });
        return;
      }
      this.logger.info(`Update available: ${update.version}`);
      const info = await this.fetchExtendedInfo();
      const mandatory = info?.mandatory ?? false;
      this.logger.info(
        `Update check result: extendedInfo=${info ? JSON.stringify(info) : 'null'}, isMandatory=${mandatory}`,
      );
      runInAction(() => {
        this.available = true;
        this.version = update.version;
        this.body = update.body ?? null;
        this.update = update;
        this.mandatory = mandatory;
      });
      this.logger.info(`State after update: mandatory=${this.mandatory}`);
      if (mandatory && this.error === null) {
        this.logger.info('Mandatory update - auto-downloading...');
        void this.downloadAndInstall();
      }
    } catch (error) {
      const message = messageOf(error);
      this.logger.error(`Update check failed: ${message}`);
      runInAction(() => {
        this.error = message;
      });
    } finally {
      runInAction(() => {
        this.checking = false;
      });
    }
  }

  async fetchExtendedInfo(): Promise<ExtendedUpdateInfo | null> {
    try {
      const { platform = '', arch = '' } = this.platform.os();
      const version = await this.platform.version();
      this.logger.info(`Platform info: platform=${platform}, arch=${arch}, version=${version}`);
      const url = updateInfoUrl(platform, arch, version);
      this.logger.info(`Fetching extended update info from ${url}`);
      const reply = await this.platform.get(url);
      this.logger.info(`Extended info response: status=${reply.status}`);
      if (reply.status === 204) {
        this.logger.info('No update from extended info (204)');
        return null;
      }
      if (reply.status < 200 || reply.status > 299) {
        this.logger.warn(`Extended info fetch failed: HTTP ${reply.status}`);
        return null;
      }
      const data: unknown = JSON.parse(reply.text());
      const field = typeof data === 'object' && data !== null ? (data as { mandatory?: unknown }).mandatory : undefined;
      this.logger.info(`Extended info data: mandatory=${String(field)}`);
      // Only a real true makes an update mandatory.
      return { mandatory: field === true };
    } catch (error) {
      this.logger.error(`Failed to fetch extended update info: ${messageOf(error)}`);
      this.logger.error(error instanceof Error && error.stack ? error.stack : error);
      return null;
    }
  }

  onDownloadEvent(event: DownloadEvent): void {
    switch (event.event) {
      case 'Started':
        this.totalBytes = event.data?.contentLength ?? null;
        this.downloadedBytes = 0;
        this.logger.debug(`Download started, total: ${this.totalBytes} bytes`);
        break;
      case 'Progress':
        this.downloadedBytes += event.data?.chunkLength ?? 0;
        if (this.totalBytes) {
          this.downloadProgress = Math.min(100, Math.round((this.downloadedBytes / this.totalBytes) * 100));
        }
        this.logger.debug(`Download progress: ${this.downloadProgress}%`);
        break;
      case 'Finished':
        this.downloadProgress = 100;
        this.downloading = false;
        this.installing = true;
        this.logger.info('Download finished, installing...');
        break;
    }
  }

  async downloadAndInstall(): Promise<void> {
    const update = this.update;
    if (!update || this.downloading || this.installing) return;
    runInAction(() => {
      this.downloading = true;
      this.error = null;
      this.downloadProgress = 0;
      this.downloadedBytes = 0;
      this.totalBytes = null;
    });
    this.logger.info(`Downloading update ${update.version}...`);
    try {
      try {
        await this.platform.downloadAndInstall(update, (event) => this.onDownloadEvent(event));
        this.logger.info('Update installed, relaunching...');
      } catch (error) {
        // An earlier document's download of this offer finished the install: only the restart is left.
        const message = messageOf(error);
        if (!message.startsWith(UPDATE_ALREADY_INSTALLED)) throw error;
        this.logger.info(`${message}; relaunching...`);
        runInAction(() => {
          this.downloadProgress = 100;
          this.downloading = false;
          this.installing = true;
        });
      }
      await this.platform.restart();
    } catch (error) {
      const message = messageOf(error);
      this.logger.error(`Update install failed: ${message}`);
      runInAction(() => {
        this.error = message;
        this.downloading = false;
        this.installing = false;
      });
    }
  }

  async startUpdate(): Promise<void> {
    await this.downloadAndInstall();
  }

  dismiss(): void {
    if (this.mandatory) {
      this.logger.debug('Cannot dismiss mandatory update');
      return;
    }
    this.available = false;
    this.version = null;
    this.body = null;
    this.update = null;
    this.error = null;
    this.downloadProgress = 0;
    this.downloadedBytes = 0;
    this.totalBytes = null;
    this.mandatory = false;
  }
}
