import { render, screen } from '@testing-library/react';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { SubscriptionCard } from '../../app/(tabs)/(account)/index';
import type { Subscription } from '../../services/api';
import { ThemeProvider } from '../../theme';

// West of UTC, where UTC midnight is still the day before. Node applies a TZ set at run
// time to every later Date; it is put back for whatever runs after this file.
const before = process.env.TZ;
beforeAll(() => {
  process.env.TZ = 'America/New_York';
});
afterAll(() => {
  if (before === undefined) delete process.env.TZ;
  else process.env.TZ = before;
});

function card(date: Partial<Subscription['date']>) {
  const subscription: Subscription = {
    status: 'active',
    product: null,
    date: { start: null, next_payment: null, cancelled: null, end: null, ...date },
  };
  render(
    <ThemeProvider>
      <SubscriptionCard subscription={subscription} />
    </ThemeProvider>,
  );
  return screen.getByTestId('subscription-card').textContent ?? '';
}

describe('subscription dates under a time zone west of UTC', () => {
  it('runs in that zone', () => {
    expect(new Date(Date.UTC(2026, 0, 15)).getDate()).toBe(14);
  });

  it.each([
    ['a date-only text shows the day it names', '2026-01-15', new Date(2026, 0, 15).toLocaleDateString()],
    ['the first of a year', '2027-01-01', new Date(2027, 0, 1).toLocaleDateString()],
    ['a time in UTC shows its local day', '2026-01-15T02:00:00Z', new Date(2026, 0, 14).toLocaleDateString()],
    ['a text that is no date shows as it is', 'soon', 'soon'],
  ])('%s', (_name, text, shown) => {
    expect(card({ start: text })).toContain(`Started: ${shown}`);
  });
});
