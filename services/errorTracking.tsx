import { init } from '@sentry/browser';
import type { ReactNode } from 'react';
import { errorTrackingDsn } from './settings';

let started = false;

/**
 * Uncaught exceptions and unhandled rejections go to the operator's server, with console,
 * UI, HTTP and navigation breadcrumbs. Without a DSN in the build nothing is sent.
 */
export function setupErrorTracking(dsn: string = errorTrackingDsn): boolean {
  if (started || !dsn) return false;
  init({ dsn, debug: false });
  started = true;
  return true;
}

/** The client's root wrapper: errors reach it through the global handlers. */
export function ErrorTrackingRoot({ children }: { children?: ReactNode }) {
  return <>{children}</>;
}
