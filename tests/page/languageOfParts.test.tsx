import { act, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { RootLayout } from '../../app/_layout';
import { TAB_ORDER } from '../../app/(tabs)/_layout';
import { RouterRoot } from '../../components/router';
import { de_DE } from '../../locales/de_DE';
import { en_US } from '../../locales/en_US';
import { routeFilesFromGlob, type RouteModule } from '../../services/router';
import type { UpdateHandle } from '../../services/velto';
import { DesktopUpdateStore } from '../../stores/DesktopUpdateStore';
import { updatePlatform } from './updateFixtures';
import { LocaleStore } from '../../stores/LocaleStore';
import { defaultStoreMakers, RootStore } from '../../stores/RootStore';
import { ThemeProvider } from '../../theme';

const appModules = routeFilesFromGlob(
  import.meta.glob<RouteModule>(['/app/**/*.tsx', '!/app/**/*.test.*'], { eager: true }),
);

function leaves(obj: object, prefix = ''): [string, string][] {
  return Object.entries(obj).flatMap(([k, v]) =>
    typeof v === 'object' ? leaves(v as object, `${prefix}${k}.`) : [[`${prefix}${k}`, v as string]],
  );
}
const english = new Map(leaves(en_US));
const german = new Map(leaves(de_DE));
// Texts that read differently in German, and English texts the German table lacks.
const GERMAN_TEXTS = new Set([...german].filter(([k, v]) => english.get(k) !== v).map(([, v]) => v));
const FALLBACK_TEXTS = new Set(
  [...english].filter(([k, v]) => !german.has(k) && !GERMAN_TEXTS.has(v)).map(([, v]) => v),
);

/** The language a screen reader takes for an element: its nearest declared one. */
const langOf = (el: Element) => el.closest('[lang]')?.getAttribute('lang');

/** Every text of the page, as text nodes and accessible labels, with the element that holds it. */
function textsOnPage(): { text: string; el: Element }[] {
  const found: { text: string; el: Element }[] = [];
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    const text = n.textContent?.trim() ?? '';
    if (text && n.parentElement) found.push({ text, el: n.parentElement });
  }
  for (const el of document.body.querySelectorAll('[aria-label]'))
    found.push({ text: el.getAttribute('aria-label')!, el });
  return found;
}

type Part = string | RegExp | { css: string };

/** The element holding exactly this text, or carrying it as its label, or matching the selector. */
function holderOf(text: Part): Element {
  if (typeof text === 'object' && 'css' in text) {
    const el = document.querySelector(text.css);
    if (!el) throw new Error(`nothing matches ${text.css}`);
    return el;
  }
  const hit = textsOnPage().find(({ el, text: t }) =>
    typeof text === 'string' ? t === text : text.test(el.textContent ?? ''),
  );
  if (!hit) throw new Error(`no text ${String(text)} on the page`);
  return hit.el;
}

const HANDLE: UpdateHandle = { rid: 1, version: '1.15.0', body: 'Faster connects' };

/** The whole page at an address, in the stored language, with the program's update store. */
function renderPage(address: string, locale: string, platform = updatePlatform({})) {
  localStorage.setItem('app.locale', locale);
  let update: DesktopUpdateStore | null = null;
  let made: RootStore | null = null;
  const makeRoot = (i18n: LocaleStore, ota: ConstructorParameters<typeof RootStore>[2]) =>
    (made = new RootStore(
      'main',
      i18n,
      ota,
      { ...defaultStoreMakers, veltoUpdate: (root) => (update = new DesktopUpdateStore(root, platform)) },
      true,
    ));
  const modules: Record<string, RouteModule> = {
    ...appModules,
    _layout: { default: () => <RootLayout fontLoader={async () => {}} makeRoot={makeRoot} /> },
  };
  render(
    <ThemeProvider>
      <RouterRoot modules={modules} groupOrder={TAB_ORDER} initialAddress={address} useHistory={false} />
    </ThemeProvider>,
  );
  return { update: () => update!, root: () => made! };
}

const START = { timeout: 8000 };

beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(async () => {
  // The next page starts from the shell's declared language.
  await new LocaleStore().setLanguage('en_US');
  document.documentElement.lang = 'en';
});

// Per screen: a text that shows it is drawn, texts that stay English in German (by their text,
// their label, a pattern of the element's whole text, or the control they name), and texts
// that follow the language.
const SCREENS: [string, string, Part[], string[]][] = [
  ['/about', 'Key Features', ['Key Features', 'Military-grade encryption', 'About', 'Made with', 'Go back'], []],
  ['/help', 'Frequently Asked Questions', ['How can we help?', 'Is my data secure?', 'Contact Support'], []],
  [
    '/diagnostics',
    'Diagnostic data',
    [
      'Diagnostic data',
      { css: '[data-testid=diagnostic-data]' },
      'All',
      'Errors',
      'Filter',
      'Refresh',
      'Copy',
      /^Logs \(\d+\)$/,
    ],
    ['Diagnose'],
  ],
  ['/', 'Getrennt', ['Home', 'Account', 'Settings'], ['Getrennt']],
  [
    '/(tabs)/(settings)',
    'Sprache',
    ['Check for updates', { css: '[data-testid=settings-update]' }],
    ['Einstellungen', 'Konto', 'Profil', 'Design', 'Sprache'],
  ],
  ['/(tabs)/(account)', 'Welcome Back', ['Welcome Back', 'Sign in to your account', 'Email or login code'], []],
  ['/login', 'Login', ['Login', 'Welcome Back'], []],
];

describe('the language of each part of the page', { timeout: 20000 }, () => {
  it.each(SCREENS)(
    '%s in German: its English texts are marked "en", its German ones are not',
    async (address, shown, en, de) => {
      renderPage(address, 'de_DE');
      await waitFor(() => expect(holderOf(shown)).toBeTruthy(), START);
      expect(document.documentElement.lang).toBe('de');
      for (const text of en)
        expect([JSON.stringify(text), langOf(holderOf(text))]).toEqual([JSON.stringify(text), 'en']);
      for (const text of de) expect([text, langOf(holderOf(text))]).toEqual([text, 'de']);
      // Over the whole page: no German text sits in an English block, and every English text
      // the German table lacks is marked.
      for (const { text, el } of textsOnPage()) {
        if (GERMAN_TEXTS.has(text)) expect([text, langOf(el)]).toEqual([text, 'de']);
        if (FALLBACK_TEXTS.has(text)) expect([text, langOf(el)]).toEqual([text, 'en']);
      }
    },
  );

  it.each(SCREENS)('%s in English: nothing is marked with another language', async (address, shown, en) => {
    renderPage(address, 'en_US');
    const inEnglish: Record<string, string> = { '/': 'Disconnected', '/(tabs)/(settings)': 'Language' };
    await waitFor(() => expect(holderOf(inEnglish[address] ?? shown)).toBeTruthy(), START);
    expect(document.documentElement.lang).toBe('en');
    for (const text of en) expect([JSON.stringify(text), langOf(holderOf(text))]).toEqual([JSON.stringify(text), 'en']);
    expect([...document.querySelectorAll('[lang]:not([lang="en"])')].map((el) => el.outerHTML)).toEqual([]);
  });
});

describe('the update row and dialog, whose texts the German table lacks', { timeout: 20000 }, () => {
  it('in German mark each English text but not the German row title; in English mark nothing', async () => {
    let failDownload: (e: unknown) => void = () => {};
    const platform = updatePlatform({
      check: async () => HANDLE,
      downloadAndInstall: () => new Promise<void>((_, reject) => (failDownload = reject)),
    });
    const { update, root } = renderPage('/(tabs)/(settings)', 'de_DE', platform);
    const dialog = await screen.findByRole('dialog', { name: 'Update Available' }, START);
    const row = screen.getByTestId('settings-update');
    const inDialog = (text: string) => langOf(within(dialog).getByText(text));
    const inRow = (text: string) => langOf(within(row).getByText(text));
    const close = () => langOf(within(dialog).getByRole('button', { name: 'Close' }));
    expect([inDialog('Update Available'), inDialog('New version'), inDialog("What's New")]).toEqual(['en', 'en', 'en']);
    expect([inDialog('Download & Install'), inDialog('Remind Me Later'), close()]).toEqual(['en', 'en', 'en']);
    // The dialog and the row are what a screen reader names by these titles.
    expect([langOf(dialog), inRow('App-Update verfügbar'), langOf(row)]).toEqual(['en', 'de', 'de']);

    await act(async () => void update().startUpdate());
    expect([inDialog('Downloading... 0%'), inRow('Downloading... 0%')]).toEqual(['en', 'en']);
    await act(async () => failDownload(new Error('signature does not match')));
    expect([inDialog('Retry Download'), inRow('Update failed'), inRow('App-Update verfügbar')]).toEqual([
      'en',
      'en',
      'de',
    ]);

    // Withdrawn, then a failed check: the row's title and value, both English.
    act(() => update().dismiss());
    platform.check = async () => {
      throw new Error('offline');
    };
    await act(() => update().check());
    expect([inRow('Check for updates'), inRow('Update failed'), langOf(row)]).toEqual(['en', 'en', 'en']);

    // In English the same texts are the table's own and carry no mark.
    await act(() => root().i18n.setLanguage('en_US'));
    const ownMark = (el: Element) => el.closest('[lang]') !== document.documentElement;
    expect([
      ownMark(within(row).getByText('Check for updates')),
      ownMark(within(row).getByText('Update failed')),
    ]).toEqual([false, false]);
    platform.check = async () => HANDLE;
    await act(() => update().check());
    const english = await screen.findByRole('dialog', { name: 'Update Available' });
    expect(
      ['Update Available', 'New version', 'Download & Install'].map((t) => ownMark(within(english).getByText(t))),
    ).toEqual([false, false, false]);
    expect([ownMark(within(english).getByRole('button', { name: 'Close' })), ownMark(english), ownMark(row)]).toEqual([
      false,
      false,
      false,
    ]);
  });
});

describe('the language sheet', { timeout: 20000 }, () => {
  it.each([
    ['de_DE', 'Sprache', 'Sprache auswählen', 'de'],
    ['en_US', 'Language', 'Select Language', 'en'],
  ])('in %s names each language in its own, its own words in the page language', async (locale, row, title, page) => {
    renderPage('/(tabs)/(settings)', locale);
    await waitFor(() => expect(holderOf(row)).toBeTruthy(), START);
    act(() => screen.getByTestId('settings-language').click());
    const sheet = screen.getByRole('dialog', { name: title });
    const option = (name: string) => langOf(within(sheet).getByRole('button', { name: new RegExp(`^${name}`) }));
    expect([option('Deutsch'), option('English'), langOf(within(sheet).getByText(title))]).toEqual(['de', 'en', page]);
    expect([
      langOf(within(sheet).getByLabelText('Close modal')),
      langOf(within(sheet).getByLabelText('Selected')),
    ]).toEqual(['en', 'en']);
  });
});
