import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import AccountScreen, { SubscriptionCard } from '../../app/(tabs)/(account)/index';
import AssignEmailScreen from '../../app/(tabs)/(account)/assign-email';
import ChangePasswordScreen from '../../app/(tabs)/(account)/change-password';
import { LoginScreen } from '../../app/(tabs)/(account)/login';
import ResetPasswordScreen from '../../app/(tabs)/(account)/reset-password';
import type { Subscription, UserData } from '../../services/api';
import { router } from '../../services/router';
import type { RootStore } from '../../stores/RootStore';
import { RootStoreProvider } from '../../stores/RootStoreContext';
import { UserStore, type HttpFetch } from '../../stores/UserStore';
import { ThemeProvider, lightColors } from '../../theme';

const VPN = { locations: [] };
const NO_DATES = { start: null, next_payment: null, cancelled: null, end: null };
const CODE_USER: UserData = { login: '482915736021', email: null, subscriptions: [] };
const MAIL_USER: UserData = {
  login: '731946285013',
  email: 'demo@example.com',
  subscriptions: [
    {
      status: 'pending-cancel',
      date: { ...NO_DATES, start: '2026-01-15' },
      product: { slug: 'p', name: 'Kalmir Premium', connections: 5 },
    },
  ],
};

type Handler = (
  path: string,
  body: Record<string, unknown>,
) => { status: number; body: unknown } | Promise<{ status: number; body: unknown }>;

function setup(handler: Handler = () => ({ status: 200, body: { user: null, vpn: VPN } })) {
  const posts: { path: string; body: Record<string, unknown> }[] = [];
  const http: HttpFetch = async (url, options) => {
    const path = url.replace(/^.*\/api\/v1/, '');
    const body = JSON.parse(String(options.body)) as Record<string, unknown>;
    posts.push({ path, body });
    const reply = await handler(path, body);
    return {
      status: reply.status,
      text: () => (typeof reply.body === 'string' ? reply.body : JSON.stringify(reply.body)),
    };
  };
  const toast = { show: vi.fn(), error: vi.fn(), success: vi.fn(), warn: vi.fn(), info: vi.fn() };
  const fake = {
    i18n: { currentLanguage: 'en_US' },
    toast,
    vpn: null,
    getMetadata: async () => ({ root: { type: 'main', runlevel: 'running' } }),
    onInfoUpdate: async (info: unknown): Promise<void> => user.onInfoUpdate(info),
  };
  const user: UserStore = new UserStore(fake, http);
  const root = { ...fake, user } as unknown as RootStore;
  const view = (ui: React.ReactNode) =>
    render(
      <ThemeProvider>
        <RootStoreProvider root={root}>{ui}</RootStoreProvider>
      </ThemeProvider>,
    );
  return { user, posts, toast, view };
}

let users: UserStore[] = [];
beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(async () => {
  for (const u of users) await u.terminate();
  users = [];
});
function track<T extends { user: UserStore }>(t: T): T {
  users.push(t.user);
  return t;
}

const field = () => screen.getByLabelText('Email or login code') as HTMLInputElement;

describe('sign-in screen', () => {
  it.each([
    ['482915736021', true],
    ['48291573602', false],
    ['4829157360211', false],
    ['082915736021', false],
    ['48291573602 ', false],
  ])('a typed %j signs in at once: %s', async (text, signs) => {
    const { posts, view } = track(setup(() => ({ status: 200, body: { token: 'tok-12345678' } })));
    view(<LoginScreen />);
    fireEvent.change(field(), { target: { value: text } });
    await act(async () => {});
    const logins = posts.filter((p) => p.path === '/login');
    expect(logins).toEqual(signs ? [{ path: '/login', body: { username: text, password: text } }] : []);
  });

  it('an e-mail brings up the password; three Enters within 50 ms start one sign-in, trimmed', async () => {
    vi.useFakeTimers();
    try {
      const { posts, view } = track(
        setup((path) =>
          path === '/login'
            ? { status: 200, body: { token: 'tok-12345678' } }
            : { status: 200, body: { user: null, vpn: VPN } },
        ),
      );
      view(<LoginScreen />);
      fireEvent.change(field(), { target: { value: '  a@b.de ' } });
      const password = screen.getByLabelText('Password');
      expect(screen.queryByText('Sign In')).toBeNull();
      fireEvent.change(password, { target: { value: '   ' } });
      expect(screen.queryByText('Sign In')).toBeNull();
      fireEvent.change(password, { target: { value: ' pw ' } });
      expect(screen.getByText('Sign In')).toBeTruthy();
      for (let i = 0; i < 3; i++) {
        fireEvent.keyDown(password, { key: 'Enter' });
        await act(async () => vi.advanceTimersByTime(20));
      }
      await act(async () => vi.advanceTimersByTimeAsync(100));
      expect(posts.filter((p) => p.path === '/login').map((p) => p.body)).toEqual([
        { username: 'a@b.de', password: 'pw' },
      ]);
    } finally {
      vi.useRealTimers();
    }
  });

  it('a failed sign-in shows the service message, or the fallback for a transport failure', async () => {
    let reply: () => never | { status: number; body: unknown } = () => ({
      status: 401,
      body: { code: 'invalid_credentials', message: 'Wrong.', data: { status: 401 } },
    });
    const { toast, view } = track(setup(() => reply()));
    view(<LoginScreen />);
    fireEvent.change(field(), { target: { value: '482915736021' } });
    await waitFor(() =>
      expect(toast.show).toHaveBeenCalledWith({ type: 'error', title: 'Login Failed', text: 'Wrong.' }),
    );
    reply = () => {
      throw new Error('refused');
    };
    // Enter tries the code again.
    fireEvent.keyDown(field(), { key: 'Enter' });
    await waitFor(() => expect(toast.show).toHaveBeenCalledTimes(2));
    expect(toast.show).toHaveBeenLastCalledWith({ type: 'error', title: 'Login Failed', text: 'refused' });
  });

  it.each([
    ['rate_limit_exceeded', 'Too many requests. Please try again later.'],
    ['user_not_found', 'No account found with this email address.'],
    ['other', 'Service says no.'],
  ])('a reset link answered with %s', async (code, text) => {
    const { toast, view, posts } = track(
      setup(() => ({ status: 400, body: { code, message: 'Service says no.', data: { status: 400 } } })),
    );
    view(<LoginScreen />);
    fireEvent.change(field(), { target: { value: ' a@b.de ' } });
    fireEvent.click(screen.getByText('Forgot password?'));
    await waitFor(() => expect(toast.error).toHaveBeenCalledWith(text));
    expect(posts[0]!.body).toEqual({ email: 'a@b.de' });
    expect((screen.getByText('Forgot password?').closest('button') as HTMLButtonElement).disabled).toBe(false);
  });
});

describe('account page', () => {
  function signedIn(data: UserData) {
    const t = track(setup(() => ({ status: 200, body: { user: data, vpn: VPN } })));
    t.user.setToken('tok-12345678');
    t.user.setUser(data);
    return t;
  }

  it('a code account: login code with copy button, no Email row, "Add Email & Password", Free', async () => {
    const writeText = vi.fn(async () => {});
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    const { view, toast, posts } = signedIn(CODE_USER);
    view(<AccountScreen />);
    expect(screen.getByText('Login Code:')).toBeTruthy();
    expect(screen.queryByText('Email:')).toBeNull();
    expect(screen.getByText('Add Email & Password')).toBeTruthy();
    expect(screen.getByTestId('account-status').textContent).toBe('Free');
    expect(screen.getByText('No subscriptions found')).toBeTruthy();
    fireEvent.click(screen.getByLabelText('Copy login code'));
    await waitFor(() => expect(toast.success).toHaveBeenCalledWith('Login code copied to clipboard', 'en'));
    expect(writeText).toHaveBeenCalledWith('482915736021');
    await waitFor(() => expect(posts.map((p) => p.body.reason)).toContain('AccountScreen'));
  });

  it('an e-mail account: Email row, Premium for pending-cancel, "Change Password"', () => {
    const { view } = signedIn(MAIL_USER);
    view(<AccountScreen />);
    expect(screen.getByText('demo@example.com')).toBeTruthy();
    expect(screen.queryByText('Login Code:')).toBeNull();
    expect(screen.getByText('Change Password')).toBeTruthy();
    expect(screen.getByTestId('account-status').textContent).toBe('Premium');
    expect(screen.getByText('Pending Cancellation')).toBeTruthy();
  });

  it('signed out it is the sign-in screen and still asks for the "AccountScreen" refresh', async () => {
    const { view, posts } = track(setup());
    view(<AccountScreen />);
    expect(screen.getByText('Welcome Back')).toBeTruthy();
    await waitFor(() => expect(posts.map((p) => p.body.reason)).toEqual(['AccountScreen']));
  });

  it('a card without product or dates; "trash" reads Deleted, tinted in its colour', () => {
    const { view } = track(setup());
    const sub: Subscription = { status: 'trash', date: NO_DATES, product: null };
    view(<SubscriptionCard subscription={sub} />);
    expect(screen.getByText('Unknown Product')).toBeTruthy();
    expect(screen.queryByText(/Connections:/)).toBeNull();
    expect(screen.queryByText(/Started:|Ends:/)).toBeNull();
    const badge = screen.getByTestId('subscription-status');
    expect(badge.textContent).toBe('Deleted');
    expect(badge.style.background).toBe('rgba(34, 34, 38, 0.125)');
    expect(lightColors.textSecondary).toBe('rgba(34, 34, 38, 0.6)');
  });
});

describe('password and e-mail screens', () => {
  function signedIn(data: UserData) {
    const t = track(setup(() => ({ status: 200, body: { message: 'ok' } })));
    t.user.setToken('tok-12345678');
    t.user.setUser(data);
    return t;
  }

  it.each([
    ['old-password', 'short7!', 'short7!', 'Password must be at least 8 characters long'],
    ['same-password', 'same-password', 'same-password', 'New password must be different from current password'],
    ['old-password', 'new-password', 'new-passw0rd', 'New passwords do not match'],
  ])('change password %j -> %j / %j: "%s", nothing sent', (current, next, confirm, text) => {
    const { view, toast, posts } = signedIn(MAIL_USER);
    view(<ChangePasswordScreen />);
    fireEvent.change(screen.getByPlaceholderText('Enter current password'), { target: { value: current } });
    fireEvent.change(screen.getByPlaceholderText('Enter new password'), { target: { value: next } });
    fireEvent.change(screen.getByPlaceholderText('Confirm new password'), { target: { value: confirm } });
    fireEvent.click(screen.getAllByText('Change Password').at(-1)!);
    expect(toast.error).toHaveBeenCalledWith(text, 'en');
    expect(posts).toEqual([]);
  });

  it.each([
    ['change password', MAIL_USER, 'Current Password', 'New Password', 'Confirm New Password'],
    ['assign e-mail', CODE_USER, 'Email Address', 'Password', 'Confirm Password'],
  ])('%s names its fields by their visible labels', (screenName, data, ...labels) => {
    const { view } = signedIn(data);
    view(screenName === 'change password' ? <ChangePasswordScreen /> : <AssignEmailScreen />);
    for (const label of labels) {
      expect(screen.getByText(label, { selector: 'span' })).toBeTruthy();
      // Password fields have no role of their own; their name is what is read.
      expect(screen.getByLabelText(label, { selector: 'input' })).toBeTruthy();
    }
  });

  it('change password while signed out goes to the sign-in route', () => {
    const replace = vi.spyOn(router, 'replace');
    const { view } = track(setup());
    view(<ChangePasswordScreen />);
    expect(replace).toHaveBeenCalledWith('/(tabs)/(account)/login');
  });

  it('assign e-mail keeps its button disabled until e-mail, length and match hold', () => {
    const { view } = signedIn(CODE_USER);
    view(<AssignEmailScreen />);
    const submit = () => screen.getAllByText('Add Email & Password').at(-1)!.closest('button') as HTMLButtonElement;
    const set = (placeholder: string, value: string) =>
      fireEvent.change(screen.getByPlaceholderText(placeholder), { target: { value } });
    set('Enter your email address', 'a@b');
    set('Choose a password', 'long-enough');
    set('Confirm your password', 'long-enough');
    expect(screen.getByText('Please enter a valid email address')).toBeTruthy();
    expect(submit().disabled).toBe(true);
    set('Enter your email address', 'a@b.de');
    expect(submit().disabled).toBe(false);
    set('Choose a password', 'short');
    set('Confirm your password', 'short');
    expect(screen.getByText('Password must be at least 8 characters long')).toBeTruthy();
    expect(submit().disabled).toBe(true);
  });

  // Sign-in sends a password without its surrounding spaces; so must every screen that sets one.
  it.each([
    {
      name: 'assign e-mail',
      data: CODE_USER,
      ui: <AssignEmailScreen />,
      fields: [
        ['Enter your email address', 'a@b.de'],
        ['Choose a password', ' secret123 '],
        ['Confirm your password', 'secret123 '],
      ],
      button: 'Add Email & Password',
      sent: { path: '/assign-email', body: { email: 'a@b.de', password: 'secret123' } },
    },
    {
      name: 'change password',
      data: MAIL_USER,
      ui: <ChangePasswordScreen />,
      fields: [
        ['Enter current password', 'kalmir-demo-1 '],
        ['Enter new password', 'secret123 '],
        ['Confirm new password', ' secret123'],
      ],
      button: 'Change Password',
      sent: { path: '/change-password', body: { current_password: 'kalmir-demo-1', new_password: 'secret123' } },
    },
    {
      name: 'reset password',
      data: null,
      ui: <ResetPasswordScreen />,
      fields: [
        ['Enter reset token from email', 'reset-1'],
        ['Enter new password', '\tsecret123 '],
        ['Confirm new password', 'secret123'],
      ],
      button: 'Reset Password',
      sent: { path: '/reset-password', body: { token: 'reset-1', password: 'secret123' } },
    },
  ])(
    '$name sends the password as sign-in does, without surrounding spaces',
    async ({ data, ui, fields, button, sent }) => {
      const t = data ? signedIn(data) : track(setup(() => ({ status: 200, body: { message: 'ok' } })));
      t.view(ui);
      for (const [placeholder, value] of fields) {
        fireEvent.change(screen.getByPlaceholderText(placeholder!), { target: { value } });
      }
      expect(screen.queryByText('Passwords do not match')).toBeNull();
      const press = screen.getAllByText(button).at(-1)!.closest('button') as HTMLButtonElement;
      expect(press.disabled).toBe(false);
      await act(async () => fireEvent.click(press));
      await waitFor(() => expect(t.posts[0]).toEqual(sent));
    },
  );

  it('assign e-mail for an account that has one goes to the account page', () => {
    const replace = vi.spyOn(router, 'replace');
    const { view } = signedIn(MAIL_USER);
    view(<AssignEmailScreen />);
    expect(replace).toHaveBeenCalledWith('/(tabs)/(account)');
  });
});
