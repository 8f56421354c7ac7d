import type { BrowserOptions } from '@sentry/browser';
import type { ReactNode } from 'react';
import { errorTrackingDsn } from './settings';

let started = false;

// Usage periods are not followed, so the session integration stays out of the defaults.
const NOT_USED = new Set(['BrowserSession']);

/** The client's options for a DSN. */
export function errorTrackingOptions(dsn: string): BrowserOptions {
  return {
    dsn,
    debug: false,
    integrations: (defaults) => defaults.filter((integration) => !NOT_USED.has(integration.name)),
  };
}

/**
 * Uncaught exceptions and unhandled rejections go to the operator's server, with console,
 * UI, HTTP and navigation breadcrumbs. Without a DSN in the build nothing is sent, and the
 * client's code is never loaded.
 */
export async function setupErrorTracking(dsn: string = errorTrackingDsn): Promise<boolean> {
  if (started || !dsn) return false;
  started = true;
  try {
    const { init } = await import('@sentry/browser');
    init(errorTrackingOptions(dsn));
    return true;
  } catch (error) {
    // The page starts without the client rather than not at all.
    console.warn('Error tracking unavailable:', error);
    return false;
  }
}

/** The client's root wrapper: errors reach it through the global handlers. */
export function ErrorTrackingRoot({ children }: { children?: ReactNode }) {
  return <>{children}</>;
}
