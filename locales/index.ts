import { de_DE } from './de_DE';
import { en_US } from './en_US';

export const translations = { en_US, de_DE } as const;

export type LocaleKey = keyof typeof translations;

export const LOCALE_KEYS = Object.keys(translations) as LocaleKey[];

/** The language of a locale key: the part before "_" ("en" of "en_US"). */
export function languageOf(locale: string): string {
  return locale.split('_')[0] ?? locale;
}

/** Texts written into the page's code rather than taken from the tables are English. */
export const FIXED_TEXT_LANG = 'en';

/** Whether the table of `locale` holds a text under the dotted key itself. */
export function tableHasText(locale: string, key: string): boolean {
  if (!isLocaleKey(locale)) return false;
  let node: unknown = translations[locale];
  for (const part of key.split('.')) {
    if (typeof node !== 'object' || node === null || !Object.prototype.hasOwnProperty.call(node, part)) return false;
    node = (node as Record<string, unknown>)[part];
  }
  return typeof node === 'string';
}

export function isLocaleKey(value: unknown): value is LocaleKey {
  return typeof value === 'string' && Object.prototype.hasOwnProperty.call(translations, value);
}

// The language picker's list: one entry per table, labelled in its own language and marked
// with it, since all labels but one differ from the page's language.
export function languageOptions(): { key: LocaleKey; label: string; lang: string }[] {
  return LOCALE_KEYS.map((key) => ({
    key,
    label: translations[key].language.name,
    lang: languageOf(key),
  })).sort((a, b) => a.label.localeCompare(b.label));
}
