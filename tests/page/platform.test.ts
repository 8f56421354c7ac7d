import { afterEach, describe, expect, it, vi } from 'vitest';
import { installPageEffects } from '../../services/platformInit';
import { AppSettings, assignGlobalSettings } from '../../services/settings';
import { loadFonts } from '../../theme/fonts';

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('app settings and page effects', () => {
  it('derives the API base from the website and publishes the record', () => {
    expect(AppSettings.apiEndpoint).toBe(`${AppSettings.websiteUrl}/api/v1`);
    expect(AppSettings.websiteUrl).toBe('http://127.0.0.1:8787');
    expect(AppSettings).toMatchObject({
      app: 'com.anonymous.kalmir',
      version: '1.14.3',
      runtimeVersion: '1.14.0',
      updateChannel: 'stable',
      name: 'Kalmir',
      scheme: 'kalmir',
    });
    assignGlobalSettings();
    expect(window.__KALMIR_APP_SETTINGS__).toBe(AppSettings);
  });

  it('cancels the context menu everywhere', () => {
    installPageEffects();
    const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
    document.body.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(true);
  });
});

describe('font loading', () => {
  function stubFontFace(loads: Record<string, () => Promise<unknown>>, status = 200) {
    const added: string[] = [];
    const fetched: string[] = [];
    vi.stubGlobal('fetch', (url: string) => {
      fetched.push(url);
      return Promise.resolve({ ok: status === 200, status, arrayBuffer: () => Promise.resolve(new ArrayBuffer(8)) });
    });
    vi.stubGlobal(
      'FontFace',
      class {
        constructor(
          readonly family: string,
          readonly source: ArrayBuffer,
          readonly descriptors: FontFaceDescriptors,
        ) {}
        load() {
          return loads[this.family]?.() ?? Promise.resolve(this);
        }
      },
    );
    Object.defineProperty(document, 'fonts', {
      configurable: true,
      value: { add: (f: { family: string }) => added.push(f.family) },
    });
    return { added, fetched };
  }

  it('loads every face under its own family name, each file fetched once', async () => {
    const { added, fetched } = stubFontFace({});
    await loadFonts();
    expect(added.sort()).toEqual(['Inter-Bold', 'Inter-Medium', 'Inter-Regular', 'Inter-SemiBold', 'SpaceMono']);
    // The four Inter faces share one variable file.
    expect(fetched).toHaveLength(2);
    expect(new Set(fetched).size).toBe(2);
  });

  it('fails when a font file cannot be fetched', async () => {
    const { added } = stubFontFace({}, 404);
    await expect(loadFonts()).rejects.toThrow(/answered 404/);
    expect(added).toEqual([]);
  });

  it('gives up on a face that does not load within 6000 ms', async () => {
    vi.useFakeTimers();
    stubFontFace({ SpaceMono: () => new Promise(() => {}) });
    const loading = loadFonts();
    const settled = vi.fn();
    loading.catch(settled);
    await vi.advanceTimersByTimeAsync(5999);
    expect(settled).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    await expect(loading).rejects.toThrow('6000ms timeout exceeded loading "SpaceMono"');
  });
});
