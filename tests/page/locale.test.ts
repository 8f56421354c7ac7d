import { describe, expect, it, vi } from 'vitest';
import { de_DE } from '../../locales/de_DE';
import { en_US } from '../../locales/en_US';
import { languageOptions } from '../../locales';
import { LocaleStore } from '../../stores/LocaleStore';

function leafKeys(obj: object, prefix = ''): string[] {
  return Object.entries(obj).flatMap(([k, v]) =>
    typeof v === 'object' ? leafKeys(v as object, `${prefix}${k}.`) : [`${prefix}${k}`],
  );
}

async function started(stored?: string) {
  if (stored !== undefined) localStorage.setItem('app.locale', stored);
  const store = new LocaleStore();
  await store.init();
  return store;
}

describe('LocaleStore', () => {
  it.each([
    { stored: undefined, language: 'en_US' },
    { stored: 'de_DE', language: 'de_DE' },
    { stored: 'fr_FR', language: 'en_US' },
    { stored: '', language: 'en_US' },
  ])('starts in $language with $stored stored, and stores it', async ({ stored, language }) => {
    const store = await started(stored);
    expect(store.isInitialized).toBe(true);
    expect(store.currentLanguage).toBe(language);
    expect(store.currentLanguageShort).toBe(language.slice(0, 2));
    expect(localStorage.getItem('app.locale')).toBe(language);
    expect(document.documentElement.lang).toBe(language.slice(0, 2));
  });

  it('gives the document the language in use, for screen readers, at each change', async () => {
    document.documentElement.lang = 'en'; // as the HTML shell declares it
    const store = await started('de_DE');
    expect(document.documentElement.lang).toBe('de');
    await store.setLanguage('en_US');
    expect(document.documentElement.lang).toBe('en');
    await store.setLanguage('de_DE');
    expect(document.documentElement.lang).toBe('de');
  });

  it('falls back to English for keys the German table lacks and fills placeholders', async () => {
    const store = await started('de_DE');
    expect(store.t('diagnostics.logs')).toBe('Logs');
    expect(store.t('settings.title')).toBe('Einstellungen');
    expect(store.t('vpn.error', { error: 'Zeitüberschreitung' })).toBe('Fehler: Zeitüberschreitung');
    expect(store.t('veltoUpdate.downloading', { progress: 42 })).toBe('Downloading... 42%');
    expect(store.t('nope.missing')).toContain('nope.missing');
    await store.setLanguage('en_US');
    expect(store.t('settings.title')).toBe('Settings');
  });

  it.each([
    ['de_DE', 'diagnostics.logs', 'en'],
    ['de_DE', 'veltoUpdate.downloading', 'en'],
    ['de_DE', 'settings.update.available', undefined],
    ['de_DE', 'vpn.state.connected', undefined],
    ['en_US', 'diagnostics.logs', undefined],
    // In neither table: the library's marker for a missing text, not an English one.
    ['de_DE', 'nope.missing', undefined],
  ])('in %s marks the text of %s with %s', async (language, key, lang) => {
    const store = await started(language);
    expect(store.fallbackLang(key)).toBe(lang);
  });

  it('keeps German a subset of English, with every placeholder matching', () => {
    const en = leafKeys(en_US);
    const de = leafKeys(de_DE);
    expect(en).toHaveLength(106);
    expect(de.filter((k) => !en.includes(k))).toEqual([]);
    const get = (t: object, k: string) =>
      k.split('.').reduce<unknown>((o, p) => (o as Record<string, unknown>)[p], t) as string;
    for (const k of de) expect(get(de_DE, k).match(/%\{\w+\}/g)).toEqual(get(en_US, k).match(/%\{\w+\}/g));
  });

  it('gives official country names in the language in use, UK read as GB', async () => {
    const store = await started();
    expect(store.getCountryInfos('UK')).toEqual({ id: 'GB', name: 'United Kingdom' });
    expect(store.getCountryInfos('US').name).toBe('United States of America');
    await store.setLanguage('de_DE');
    expect(store.getCountryInfos('UK')).toEqual({ id: 'GB', name: 'Vereinigtes Königreich' });
    expect(store.getCountryInfos('DE').name).toBe('Deutschland');
    expect(store.getCountryInfos('XX')).toEqual({ id: 'XX', name: 'XX' });
  });

  it('reset goes back to English, and a storage failure keeps English with a console error', async () => {
    const store = await started('de_DE');
    await store.reset();
    expect(store.currentLanguage).toBe('en_US');
    expect(localStorage.getItem('app.locale')).toBe('en_US');
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('denied');
    });
    const broken = await started();
    expect(broken.isInitialized).toBe(true);
    expect(broken.currentLanguage).toBe('en_US');
    expect(error).toHaveBeenCalledWith('Failed to initialize language:', expect.any(Error));
  });

  it('lists the languages by their own names, each marked with its language', () => {
    expect(languageOptions()).toEqual([
      { key: 'de_DE', label: 'Deutsch', lang: 'de' },
      { key: 'en_US', label: 'English', lang: 'en' },
    ]);
  });
});
