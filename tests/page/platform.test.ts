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
  function stubFontFace(loads: Record<string, () => Promise<unknown>>) {
    const added: string[] = [];
    vi.stubGlobal(
      'FontFace',
      class {
        constructor(
          readonly family: string,
          readonly source: string,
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
    return added;
  }

  it('loads every face under its own family name', async () => {
    const added = stubFontFace({});
    await loadFonts();
    expect(added.sort()).toEqual(['Inter-Bold', 'Inter-Medium', 'Inter-Regular', 'Inter-SemiBold', 'SpaceMono']);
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
