import { de_DE } from './de_DE';
import { en_US } from './en_US';

export const translations = { en_US, de_DE } as const;

export type LocaleKey = keyof typeof translations;

export const LOCALE_KEYS = Object.keys(translations) as LocaleKey[];

export function isLocaleKey(value: unknown): value is LocaleKey {
  return typeof value === 'string' && Object.prototype.hasOwnProperty.call(translations, value);
}

// The language picker's list: one entry per table, labelled in its own language.
export function languageOptions(): { key: LocaleKey; label: string }[] {
  return LOCALE_KEYS.map((key) => ({ key, label: translations[key].language.name })).sort((a, b) =>
    a.label.localeCompare(b.label),
  );
}
