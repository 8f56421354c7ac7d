import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { TAB_ORDER } from '../../app/(tabs)/_layout';
import { lazyRouteModules, RouterRoot } from '../../components/router';
import {
  buildRouteTree,
  embeddedRouteKeys,
  matchRoute,
  Navigator,
  routeFilesFromGlob,
  type RouteModule,
} from '../../services/router';
import { ThemeProvider } from '../../theme';

const modules = routeFilesFromGlob(
  import.meta.glob<RouteModule>(['/app/**/*.tsx', '!/app/**/*.test.*'], { eager: true }),
);
const files = Object.keys(modules);
const tree = buildRouteTree(files, TAB_ORDER);

const ROUTE_FILES = [
  '_layout',
  'index',
  '(tabs)/_layout',
  '(tabs)/(home)/_layout',
  '(tabs)/(home)/index',
  '(tabs)/(account)/_layout',
  '(tabs)/(account)/index',
  '(tabs)/(account)/login',
  '(tabs)/(account)/reset-password',
  '(tabs)/(account)/assign-email',
  '(tabs)/(account)/change-password',
  '(tabs)/(settings)/_layout',
  '(tabs)/(settings)/index',
  '(tabs)/(settings)/about',
  '(tabs)/(settings)/help',
  '(tabs)/(settings)/diagnostics',
];

const named = ['login', 'reset-password', 'assign-email', 'change-password', 'about', 'help', 'diagnostics'];
const groupOf = (n: string) => (['about', 'help', 'diagnostics'].includes(n) ? '(settings)' : '(account)');
const EXPECTED_KEYS = [
  '/(tabs)/(home)/index.html',
  '/(home)/index.html',
  '/(tabs)/index.html',
  '/index.html',
  '/(tabs)/(account)/index.html',
  '/(account)/index.html',
  '/(tabs)/(settings)/index.html',
  '/(settings)/index.html',
  ...named.flatMap((n) => [
    `/(tabs)/${groupOf(n)}/${n}.html`,
    `/${groupOf(n)}/${n}.html`,
    `/(tabs)/${n}.html`,
    `/${n}.html`,
  ]),
];

describe('route tree', () => {
  it('is read from the files under app/', () => {
    expect([...files].sort()).toEqual([...ROUTE_FILES].sort());
    expect(tree.layouts).toHaveLength(5);
    expect(tree.routes.map((r) => r.path)).toContain('/(tabs)/(account)/login');
  });

  it('gives the 36 embedded document keys, each opening its own screen', () => {
    const keys = embeddedRouteKeys(tree);
    expect([...keys].sort()).toEqual([...EXPECTED_KEYS].sort());
    expect(keys).toHaveLength(36);
    for (const n of named) {
      for (const key of [
        `/(tabs)/${groupOf(n)}/${n}.html`,
        `/${n}.html`,
        `/(tabs)/${n}.html`,
        `/${groupOf(n)}/${n}`,
        `/${n}`,
      ]) {
        expect(matchRoute(tree, key)?.file, key).toBe(`(tabs)/${groupOf(n)}/${n}`);
      }
    }
    expect(matchRoute(tree, '/index.html')?.file).toBe('index');
    expect(matchRoute(tree, '/(tabs)/index.html')?.file).toBe('(tabs)/(home)/index');
    expect(matchRoute(tree, '/(account)/index.html')?.file).toBe('(tabs)/(account)/index');
    expect(matchRoute(tree, '/(tabs)/(settings)')?.file).toBe('(tabs)/(settings)/index');
    expect(matchRoute(tree, '/Login.html')).toBeNull();
    expect(matchRoute(tree, '/nowhere')).toBeNull();
  });
});

describe('Navigator', () => {
  const top = (nav: Navigator, tab: string) => nav.stackOf(`(tabs)/${tab}`).map((e) => e.node.name);

  it('keeps one stack per tab across switches, with push, replace and back', () => {
    const nav = new Navigator(tree);
    nav.start('/(tabs)/(home)');
    nav.push('/(tabs)/(settings)/about');
    expect(nav.activeTab).toBe('(tabs)/(settings)');
    expect(top(nav, '(settings)')).toEqual(['index', 'about']);
    nav.replace('/(tabs)/(account)/login');
    expect(top(nav, '(account)')).toEqual(['index', 'login']);
    nav.selectTab('(tabs)/(settings)');
    expect(nav.pathname).toBe('/(tabs)/(settings)/about');
    nav.back();
    expect(top(nav, '(settings)')).toEqual(['index']);
    expect(nav.canGoBack).toBe(false);
    nav.back();
    expect(top(nav, '(settings)')).toEqual(['index']);
    nav.push('/(tabs)/(account)/change-password');
    nav.replace('/(tabs)/(account)');
    expect(top(nav, '(account)')).toEqual(['index']);
    expect(top(nav, '(home)')).toEqual(['index']);
  });

  it('keeps the query parameters of the address an entry was opened with', () => {
    const nav = new Navigator(tree);
    nav.start('/reset-password?token=abc%20d&x=1');
    expect(nav.stackOf('(tabs)/(account)').map((e) => [e.node.name, e.params])).toEqual([
      ['index', {}],
      ['reset-password', { token: 'abc d', x: '1' }],
    ]);
  });

  it('records pushes and replaces in the window history', () => {
    const history = { pushState: vi.fn(), replaceState: vi.fn() };
    const nav = new Navigator(tree, { history });
    nav.start('/about');
    nav.push('/(tabs)/(settings)/help');
    nav.replace('/(tabs)/(settings)');
    expect(history.pushState).toHaveBeenCalledWith(null, '', '/(tabs)/(settings)/help');
    // Reloading a group's index address must find its document.
    expect(history.replaceState).toHaveBeenLastCalledWith(null, '', '/(tabs)/(settings)/index');
    expect(nav.pathname).toBe('/(tabs)/(settings)');
  });

  it('adds no history entry and keeps the stack when the shown tab is pressed again', () => {
    const history = { pushState: vi.fn(), replaceState: vi.fn() };
    const nav = new Navigator(tree, { history });
    nav.start('/(tabs)/(home)');
    nav.selectTab('(tabs)/(settings)');
    nav.push('/(tabs)/(settings)/about');
    expect(history.pushState).toHaveBeenCalledTimes(2);
    nav.selectTab('(tabs)/(settings)');
    expect(history.pushState).toHaveBeenCalledTimes(2);
    expect(history.replaceState).toHaveBeenCalledTimes(0);
    expect(top(nav, '(settings)')).toEqual(['index', 'about']);
    // Another tab still gets its entry.
    nav.selectTab('(tabs)/(home)');
    expect(history.pushState).toHaveBeenLastCalledWith(null, '', '/(tabs)/(home)/index');
  });
});

function renderPage(address: string) {
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'log').mockImplementation(() => {});
  return render(
    <ThemeProvider>
      <RouterRoot modules={modules} groupOrder={TAB_ORDER} initialAddress={address} useHistory={false} />
    </ThemeProvider>,
  );
}

// The first screen waits for the user store's first refresh, at most 1000 ms.
// A wait for it ends on the commit that shows it, which can be before that commit's effects
// have run; the screens' observers subscribe in those effects, so a press that lands first
// is drawn only once they run. Presses are therefore followed by a wait for their outcome.
const START = { timeout: 8000 };

const selectedTab = () =>
  screen
    .getAllByRole('tab')
    .find((t) => t.getAttribute('aria-selected') === 'true')
    ?.getAttribute('aria-label');

describe('the page', { timeout: 20000 }, () => {
  it('opens "/" on the home tab once the root store has started, after the font warning', async () => {
    renderPage('/');
    await waitFor(() => expect(screen.getAllByRole('tab')).toHaveLength(3), START);
    expect(selectedTab()).toBe('Home');
    expect(console.warn).toHaveBeenCalledWith('Font loading failed:', expect.any(Error));
    expect(screen.getAllByRole('img', { name: 'Kalmir' }).length).toBeGreaterThan(0);
    // One root store for the life of the page.
    await new Promise((r) => setTimeout(r, 50));
    const started = vi.mocked(console.log).mock.calls.filter((c) => String(c[0]).endsWith('RootStore initialized'));
    expect(started).toHaveLength(1);
  });

  it('opens a direct load of the login address on the account tab as a modal', async () => {
    const { container } = renderPage('/login.html');
    await waitFor(() => expect(screen.getAllByRole('tab')).toHaveLength(3), START);
    expect(selectedTab()).toBe('Account');
    const modal = container.querySelector('[data-route="(tabs)/(account)/login"]') as HTMLElement;
    expect(modal.dataset.presentation).toBe('modal');
    expect(within(modal).getByText('Login')).toBeTruthy();
    // The account page stays visible beneath the modal.
    expect((container.querySelector('[data-route="(tabs)/(account)/index"]') as HTMLElement).style.display).toBe(
      'flex',
    );
    fireEvent.click(within(modal).getByLabelText('Go back'));
    await waitFor(() => expect(container.querySelector('[data-route="(tabs)/(account)/login"]')).toBeNull());
  });

  it('covers the screen below a modal whole and leaves the modal on Escape, focus back where it was', async () => {
    const { container } = renderPage('/diagnostics');
    await waitFor(() => expect(selectedTab()).toBe('Settings'), START);
    const entry = (file: string) => container.querySelector(`[data-route="(tabs)/(settings)/${file}"]`) as HTMLElement;
    await waitFor(() => expect(within(entry('diagnostics')).getByText('Diagnostics')).toBeTruthy());
    // Nothing of the settings page shows above the modal, and Tab cannot reach it.
    expect(['', '0px']).toContain(entry('diagnostics').style.top);
    expect(entry('index').hasAttribute('inert')).toBe(true);
    fireEvent.keyDown(document.body, { key: 'Escape' });
    await waitFor(() => expect(entry('diagnostics')).toBeNull());
    expect(entry('index').hasAttribute('inert')).toBe(false);

    const row = await screen.findByTestId('settings-diagnostics');
    row.focus();
    await act(async () => fireEvent.keyDown(row, { key: 'Enter' }));
    await waitFor(() => expect(entry('diagnostics')).not.toBeNull());
    expect(entry('diagnostics').contains(document.activeElement)).toBe(true);
    await act(async () => fireEvent.keyDown(document.activeElement!, { key: 'Escape' }));
    await waitFor(() => expect(entry('diagnostics')).toBeNull());
    expect(document.activeElement).toBe(row);
    // On the tab's first screen Escape has nothing to leave.
    fireEvent.keyDown(row, { key: 'Escape' });
    expect(entry('index')).not.toBeNull();
  });

  it('switches tabs on a press without vibration support, keeping the other stacks mounted', async () => {
    const { container } = renderPage('/diagnostics');
    await waitFor(() => expect(selectedTab()).toBe('Settings'), START);
    const diagnostics = () => container.querySelector('[data-route="(tabs)/(settings)/diagnostics"]') as HTMLElement;
    expect(within(diagnostics()).getByText('Diagnostics')).toBeTruthy();
    act(() => fireEvent.click(screen.getByLabelText('Home')));
    await waitFor(() => expect(selectedTab()).toBe('Home'));
    const settings = container.querySelector('[data-tab="(settings)"]') as HTMLElement;
    expect(settings.style.display).toBe('none');
    expect(within(diagnostics()).getByText('Diagnostics')).toBeTruthy();
  });

  it.each([
    ['/no/such/page', 'Unmatched Route'],
    ['/_sitemap', 'Sitemap'],
  ])('shows the router page for %s', async (address, title) => {
    renderPage(address);
    await waitFor(() => expect(screen.getByText(title)).toBeTruthy(), START);
    expect(screen.queryAllByRole('tab')).toHaveLength(0);
  });
});

describe('screens that load when first opened', () => {
  const Screen = (text: string) =>
    function Named() {
      return <p>{text}</p>;
    };

  // The tabs' frame and the home tab come at once, the settings tab's screen on request.
  function setup() {
    let finish: () => void = () => {};
    const loaded = new Promise<void>((r) => (finish = r));
    const requested: string[] = [];
    const files: Record<string, RouteModule> = {
      ...lazyRouteModules({
        '(tabs)/(settings)/index': async () => {
          requested.push('(tabs)/(settings)/index');
          await loaded;
          return { default: Screen('Settings screen') };
        },
      }),
      '(tabs)/_layout': modules['(tabs)/_layout'] as RouteModule,
      '(tabs)/(home)/index': { default: Screen('Home screen') },
    };
    const shown = vi.fn();
    window.__VELTO_BENCH__ = { screenShown: shown };
    const view = (address: string) =>
      render(
        <ThemeProvider>
          <RouterRoot modules={files} groupOrder={TAB_ORDER} initialAddress={address} useHistory={false} />
        </ThemeProvider>,
      );
    return { view, finish, requested, shown };
  }

  afterEach(() => {
    delete window.__VELTO_BENCH__;
  });

  it('loads a screen of another tab when opened, and reports the first screen once it is drawn', async () => {
    const { view, finish, requested, shown } = setup();
    view('/(tabs)/(settings)');
    await waitFor(() => expect(requested).toEqual(['(tabs)/(settings)/index']));
    expect(screen.getAllByRole('tab')).toHaveLength(3);
    expect(screen.queryByText('Settings screen')).toBeNull();
    expect(shown).not.toHaveBeenCalled();
    await act(async () => finish());
    expect(await screen.findByText('Settings screen')).toBeTruthy();
    expect(shown).toHaveBeenCalledTimes(1);
  });

  it('shows the first tab without waiting and loads nothing else until another tab is opened', async () => {
    const { view, requested, shown } = setup();
    view('/');
    expect(await screen.findByText('Home screen')).toBeTruthy();
    expect(shown).toHaveBeenCalledTimes(1);
    expect(requested).toEqual([]);
    act(() => fireEvent.click(screen.getByLabelText('Settings')));
    await waitFor(() => expect(requested).toEqual(['(tabs)/(settings)/index']));
  });
});
