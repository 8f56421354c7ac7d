import { makeObservable, observable, runInAction } from 'mobx';
import { autostart } from '../services/velto';

export interface AutostartApi {
  isEnabled(): Promise<boolean>;
  enable(): Promise<void>;
  disable(): Promise<void>;
}

/** Start at sign-in as the plug-in reports it; null until the first read answers. */
export class AutostartSwitchModel {
  enabled: boolean | null = null;
  private readonly api: AutostartApi;

  constructor(api: AutostartApi = autostart) {
    this.api = api;
    makeObservable(this, { enabled: observable });
  }

  async init(): Promise<void> {
    await this.update();
  }

  async update(): Promise<void> {
    try {
      const enabled = await this.api.isEnabled();
      runInAction(() => {
        this.enabled = enabled;
      });
    } catch (error) {
      console.warn('Failed to read start at sign-in:', error);
    }
  }

  async toggle(): Promise<void> {
    try {
      if (this.enabled === true) await this.api.disable();
      else await this.api.enable();
    } catch (error) {
      // The switch keeps showing what the plug-in last reported.
      console.warn('Failed to change start at sign-in:', error);
      return;
    }
    await this.update();
  }
}
