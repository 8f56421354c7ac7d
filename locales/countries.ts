import countries from 'i18n-iso-countries';
import de from 'i18n-iso-countries/langs/de.json';
import en from 'i18n-iso-countries/langs/en.json';

let registered = false;

export function registerCountryNames(): void {
  if (registered) return;
  countries.registerLocale(en);
  countries.registerLocale(de);
  registered = true;
}

export function countryName(code: string, language: string): string | undefined {
  registerCountryNames();
  return countries.getName(code, language, { select: 'official' });
}
