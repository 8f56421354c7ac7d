/// <reference types="vite/client" />

interface ImportMetaEnv {
  readonly VITE_WEBSITE_URL?: string;
  readonly VITE_GEOIP_ENDPOINT?: string;
  readonly VITE_SENTRY_DSN?: string;
  readonly VITE_DEV_STORAGE_KEY?: string;
}

interface ImportMeta {
  readonly env: ImportMetaEnv;
}
