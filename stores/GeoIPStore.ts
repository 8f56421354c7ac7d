import { action, makeObservable, observable } from 'mobx';
import { AppSettings } from '../services/settings';
import { fetch } from '../services/velto';

export interface GeoLocation {
  ip: string;
  country: string;
  city: string;
  isp: string;
}

type HttpFetch = typeof fetch;

/** The device's public address as an outside service sees it; held, never shown or sent. */
export class GeoIPStore {
  loading = false;
  location: GeoLocation | null = null;
  generation = 0;
  private readonly http: HttpFetch;
  private readonly endpoint: string;

  constructor(http: HttpFetch = fetch, endpoint = AppSettings.geoipEndpoint) {
    this.http = http;
    this.endpoint = endpoint;
    makeObservable(this, {
      loading: observable,
      location: observable.ref,
      generation: observable,
      reset: action,
      begin: action,
      apply: action,
      settle: action,
    });
  }

  reset(): void {
    this.loading = false;
    this.location = null;
    this.generation += 1;
  }

  async getLocation(): Promise<GeoLocation | null> {
    const reply = await this.http(this.endpoint, { method: 'GET', headers: { connection: 'close' } });
    if (!reply.ok) return null;
    const body = JSON.parse(reply.text()) as Record<string, unknown> | null;
    if (!body || typeof body !== 'object' || typeof body.ip !== 'string' || body.ip === '') return null;
    return { ip: body.ip, country: body.country as string, city: body.city as string, isp: body.isp as string };
  }

  begin(): number {
    this.loading = true;
    return this.generation;
  }

  apply(generation: number, answer: GeoLocation | null, force: boolean): void {
    if (generation === this.generation && (answer !== null || force)) this.location = answer;
  }

  settle(generation: number): void {
    if (generation === this.generation) this.loading = false;
  }

  async update(force = false): Promise<void> {
    const generation = this.begin();
    try {
      this.apply(generation, await this.getLocation(), force);
    } catch (error) {
      console.warn(`Failed getting IP location: ${error instanceof Error ? error.message : String(error)}`);
    } finally {
      this.settle(generation);
    }
  }
}
