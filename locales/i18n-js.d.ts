// The parts of i18n-js 3 the page uses.
declare module 'i18n-js' {
  export interface TranslateOptions {
    locale?: string;
    defaultValue?: string;
    [param: string]: unknown;
  }
  interface I18nStatic {
    translations: Record<string, unknown>;
    locale: string;
    defaultLocale: string;
    fallbacks: boolean;
    t(scope: string, options?: TranslateOptions): string;
    p(count: number, scope: string, options?: TranslateOptions): string;
  }
  const I18n: I18nStatic;
  export default I18n;
}
