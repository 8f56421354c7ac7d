import { afterEach, describe, expect, it, vi } from 'vitest';
import { originProblem } from '../../vite.config';
import { Logger } from '../../services/logger';
import { LogStore } from '../../stores/LogStore';
import { AppStore } from '../../stores/AppStore';
import { deviceMetadata } from '../../stores/DeviceStore';

const UUID_V4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

afterEach(() => {
  Logger.store = null;
});

describe('AppStore', () => {
  it('makes the installation id once and sends the same one after a restart', async () => {
    const first = new AppStore();
    expect(first.uuid).toMatch(UUID_V4);
    expect(window.localStorage.getItem('app.uuid')).toBe(first.uuid);
    const again = new AppStore();
    await again.init();
    expect((await again.getMetadata()).uuid).toBe(first.uuid);
    await again.reset();
    expect(again.uuid).not.toBe(first.uuid);
  });

  it('metadata: the settings in their order, then the installation facts; no ids key before a review', async () => {
    const store = new AppStore();
    await store.init();
    const meta = await store.getMetadata();
    expect(Object.keys(meta)).toEqual([
      'app',
      'version',
      'runtimeVersion',
      'updateChannel',
      'name',
      'scheme',
      'websiteUrl',
      'apiEndpoint',
      'geoipEndpoint',
      'uuid',
      'os',
      'archs',
      'trackingIds',
      'storeReview',
    ]);
    expect(meta.os).toBe('web');
    expect(meta.storeReview).toEqual({ isAvailable: false, hasAction: false });
  });

  it('keeps the first arrival of a tracking id and records a store review id once', async () => {
    const ring = new LogStore({ type: 'main' });
    Logger.store = ring;
    vi.spyOn(console, 'log').mockImplementation(() => {});
    vi.spyOn(Date, 'now').mockReturnValue(1000);
    const store = new AppStore();
    await store.init();
    await store.onInfoUpdate({ app: { trackingId: 't1', storeReview: { id: 'r1' } } });
    vi.mocked(Date.now).mockReturnValue(2000);
    await store.onInfoUpdate({ app: { trackingId: 't1', storeReview: { id: 'r1' } } });
    expect(JSON.parse(window.localStorage.getItem('app.trackingIds')!)).toEqual({ t1: 1000 });
    expect(JSON.parse(window.localStorage.getItem('app.storeReviews')!)).toEqual(['r1']);
    expect(ring.logs.map((r) => r.message)).toEqual([
      'Store review is not available',
      'Store review with ID r1 already done',
    ]);
    expect((await store.getMetadata()).storeReview.ids).toEqual(['r1']);
  });
});

describe('device facts from the user agent', () => {
  it.each([
    [
      'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/605.1.15 (KHTML, like Gecko)',
      { name: 'Windows', version: '10' },
      ['amd64'],
    ],
    [
      'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Safari/605.1.15',
      { name: 'Linux', version: '' },
      ['amd64'],
    ],
    ['Mozilla/5.0 (X11; Linux aarch64) AppleWebKit/605.1.15', { name: 'Linux', version: '' }, ['arm64']],
    [
      'Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15',
      { name: 'macOS', version: '10.15.7' },
      null,
    ],
    ['SomethingElse/1.0', { name: '', version: '' }, null],
  ])('%s', (ua, os, archs) => {
    expect(deviceMetadata(ua)).toEqual({ os, archs });
  });
});

describe('page build origins', () => {
  it.each([
    ['https://kalmir.example', null],
    ['http://127.0.0.1:8787', null],
    ['http://localhost:8787/geoip', null],
    ['http://[::1]:8787', null],
    ['http://kalmir.example', 'must use https'],
    ['http://10.0.0.1/geoip', 'must use https'],
    ['ftp://127.0.0.1', 'must use https'],
    ['not a url', 'not a valid URL'],
  ])('%s', (value, problem) => {
    const got = originProblem('VITE_WEBSITE_URL', value);
    if (problem === null) expect(got).toBeNull();
    else expect(got).toContain(problem);
  });
});
