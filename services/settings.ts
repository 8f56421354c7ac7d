// Build settings come from Vite env; the defaults point at the loopback development
// service so a plain `npm run build` never talks to a real host.
const env = import.meta.env;

function origin(value: string | undefined, fallback: string): string {
  const text = (value ?? '').trim() || fallback;
  return text.replace(/\/+$/, '');
}

const websiteUrl = origin(env.VITE_WEBSITE_URL, 'http://127.0.0.1:8787');

export interface AppSettingsType {
  readonly app: string;
  readonly version: string;
  readonly runtimeVersion: string;
  readonly updateChannel: string;
  readonly name: string;
  readonly scheme: string;
  readonly websiteUrl: string;
  readonly apiEndpoint: string;
  readonly geoipEndpoint: string;
}

export const AppSettings: AppSettingsType = Object.freeze({
  app: 'com.anonymous.kalmir',
  version: '1.14.3',
  runtimeVersion: '1.14.0',
  updateChannel: 'stable',
  name: 'Kalmir',
  scheme: 'kalmir',
  websiteUrl,
  apiEndpoint: `${websiteUrl}/api/v1`,
  geoipEndpoint: (env.VITE_GEOIP_ENDPOINT ?? '').trim() || 'http://127.0.0.1:8787/geoip',
});

// Error reports are off unless a DSN is configured for the build.
export const errorTrackingDsn: string = (env.VITE_SENTRY_DSN ?? '').trim();

export function assignGlobalSettings(): void {
  if (typeof window !== 'undefined') window.__KALMIR_APP_SETTINGS__ = AppSettings;
}

export default AppSettings;
