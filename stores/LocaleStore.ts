import I18n, { type TranslateOptions } from 'i18n-js';
import { action, makeObservable, observable } from 'mobx';
import { countryName, registerCountryNames } from '../locales/countries';
import { isLocaleKey, languageOf, tableHasText, translations, type LocaleKey } from '../locales';
import { KeyValueStorage, StorageKeys } from '../services/storage';
import type { Store } from './types';

registerCountryNames();

export interface CountryInfo {
  id: string;
  name: string;
}

export interface LocaleMetadata {
  locale: string;
  full?: { locales: readonly string[]; calendars: string[] };
}

const DEFAULT_LOCALE: LocaleKey = 'en_US';

export class LocaleStore implements Store {
  readonly storeName = 'i18n';
  currentLanguage: string = DEFAULT_LOCALE;
  currentLanguageShort = 'en';
  isInitialized = false;
  // The translator's own locale: changed after `currentLanguage`, read by `t`.
  private translatorLocale: string = DEFAULT_LOCALE;

  constructor() {
    I18n.translations = translations;
    I18n.fallbacks = true;
    I18n.defaultLocale = DEFAULT_LOCALE;
    makeObservable(this, {
      currentLanguage: observable,
      currentLanguageShort: observable,
      isInitialized: observable,
      applyLanguage: action,
      markInitialized: action,
    });
  }

  async init(): Promise<void> {
    if (this.isInitialized) return;
    try {
      // Only the stored choice counts; the web view's languages play no part.
      const stored = KeyValueStorage.getString(StorageKeys.appLocale);
      await this.setLanguage(isLocaleKey(stored) ? stored : DEFAULT_LOCALE);
    } catch (error) {
      console.error('Failed to initialize language:', error);
    } finally {
      this.markInitialized(true);
    }
  }

  markInitialized(value: boolean): void {
    this.isInitialized = value;
  }

  applyLanguage(locale: string): void {
    this.currentLanguage = locale;
    this.currentLanguageShort = languageOf(locale);
  }

  async setLanguage(locale: string): Promise<void> {
    try {
      this.applyLanguage(locale);
      // A screen reader speaks the page by the document's language.
      document.documentElement.lang = this.currentLanguageShort;
      this.translatorLocale = locale;
      I18n.locale = locale;
      KeyValueStorage.setString(StorageKeys.appLocale, locale);
    } catch (error) {
      console.error('Error changing language:', error);
    }
  }

  t = (key: string, params?: TranslateOptions): string => I18n.t(key, { ...params, locale: this.translatorLocale });

  /**
   * The language to mark the text of a key with, for screen readers: English when the table
   * in use lacks the key and `t` falls back to the English text; none when the text is in the
   * language in use, which the document already says.
   */
  fallbackLang = (key: string): string | undefined => {
    // Observed, so that a component that marks a text draws again when the language changes.
    void this.currentLanguage;
    if (tableHasText(this.translatorLocale, key) || !tableHasText(DEFAULT_LOCALE, key)) return undefined;
    return languageOf(DEFAULT_LOCALE);
  };

  p = (count: number, key: string, params?: TranslateOptions): string =>
    I18n.p(count, key, { ...params, locale: this.translatorLocale });

  getCountryInfos(code: string): CountryInfo {
    const id = code.toUpperCase() === 'UK' ? 'GB' : code;
    return { id, name: countryName(id, this.currentLanguageShort) ?? id };
  }

  getUpdateData(): { locale: string } {
    return { locale: this.currentLanguage };
  }

  async getMetadata(full = false): Promise<LocaleMetadata> {
    const meta: LocaleMetadata = { locale: this.currentLanguage };
    if (full) {
      const calendars = [new Intl.DateTimeFormat().resolvedOptions().calendar];
      meta.full = { locales: navigator.languages ?? [], calendars };
    }
    return meta;
  }

  async reset(): Promise<void> {
    KeyValueStorage.delete(StorageKeys.appLocale);
    this.markInitialized(false);
    await this.init();
  }
}
