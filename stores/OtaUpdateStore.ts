import { action, computed, makeObservable, observable } from 'mobx';
import { Logger } from '../services/logger';
import { PlatformInfos } from '../services/platform';
import type { Store } from './types';

// Over-the-air bundle updates exist only on the mobile builds; in the web view the
// check finishes at once, but the store still takes part in the start.
export class OtaUpdateStore implements Store {
  readonly storeName = 'update';
  readonly logger = new Logger('update', 'debug');
  root: unknown = null;
  checking = false;
  downloading = false;
  available = false;
  error: string | null = null;
  /** Whether the overlay may show for checking, downloading and a found update. */
  showOverlay = !PlatformInfos.isWeb;

  constructor() {
    makeObservable(this, {
      checking: observable,
      downloading: observable,
      available: observable,
      error: observable,
      isFinished: computed,
      hasSomething: computed,
      clear: action,
    });
  }

  get isFinished(): boolean {
    return !this.checking && !this.downloading && !this.available && this.error == null;
  }

  get hasSomething(): boolean {
    return (
      ((this.checking || this.downloading) && this.showOverlay) ||
      this.error != null ||
      (this.available && this.showOverlay)
    );
  }

  clear(): void {
    this.checking = false;
    this.downloading = false;
    this.available = false;
    this.error = null;
  }

  async check(): Promise<void> {
    this.clear();
  }

  async preinit(root: unknown): Promise<void> {
    this.root = root;
  }

  async init(): Promise<void> {}

  async getMetadata(): Promise<undefined> {
    return undefined;
  }
}
