import { captureException, close, getIsolationScope, init } from '@sentry/browser';
import { describe, expect, it } from 'vitest';
import { errorTrackingOptions } from '../../services/errorTracking';

const DSN = 'https://0123456789abcdef0123456789abcdef@errors.example.com/1';

describe('error tracking client', () => {
  it('reports an error and follows no usage period', async () => {
    const sent: string[] = [];
    init({
      ...errorTrackingOptions(DSN),
      transport: () => ({
        send: async (envelope) => {
          for (const [header] of envelope[1]) sent.push(String(header.type));
          return {};
        },
        flush: async () => true,
      }),
    });
    expect(getIsolationScope().getSession()).toBeUndefined();
    captureException(new Error('boom'));
    await close(2000);
    expect(sent).toEqual(['event']);
  });
});
