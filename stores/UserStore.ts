import { action, computed, makeObservable, observable } from 'mobx';
import {
  ApiError,
  apiAssignEmailSchema,
  apiChangePasswordSchema,
  apiErrorSchema,
  apiForgotPasswordSchema,
  apiInfosSchema,
  apiLoginSchema,
  apiLogoutSchema,
  apiResetPasswordSchema,
  userDataSchema,
  type ApiRequest,
  type ApiResponse,
  type ApiSchema,
  type UserData,
  ValidationError,
} from '../services/api';
import { FIXED_TEXT_LANG } from '../locales';
import { Logger } from '../services/logger';
import { ScheduledCaller } from '../services/ScheduledCaller';
import AppSettings from '../services/settings';
import { KeyValueStorage, StorageKeys } from '../services/storage';
import { fetch as pluginFetch, type FetchOptions } from '../services/velto/http';
import type { Store } from './types';

/** The page's HTTP function: the status and the body text of one request. */
export type HttpFetch = (url: string, options: FetchOptions) => Promise<{ status: number; text(): string }>;

/** What the user store needs of the root store and its neighbours. */
export interface UserStoreRoot {
  readonly i18n: { readonly currentLanguage: string };
  readonly toast: { warn(text: string, lang?: string): void };
  readonly vpn?: unknown;
  getMetadata(full?: boolean): Promise<Record<string, unknown>>;
  onInfoUpdate(info: unknown): Promise<void>;
}

interface VpnSettingsTarget {
  updateSettings?(change: { reason: string; keypair: null }): unknown;
}

const SERVER_ERROR_MESSAGE = 'Server temporarily unavailable. Please try again.';
const INIT_WAIT_MS = 1000;

// What a reply that failed its record is logged as: where and why, never its values (it
// may carry keys and passwords not yet registered as secrets).
function failedPaths(error: unknown): string {
  if (!(error instanceof ValidationError)) return 'null';
  return error.issues.map((i) => `${i.path.map(String).join('.') || '(reply)'}: ${i.message}`).join('; ');
}

function readStoredUser(): UserData | null {
  try {
    const parsed = userDataSchema.safeParse(KeyValueStorage.getObj(StorageKeys.userUser, null));
    return parsed.success ? parsed.data : null;
  } catch {
    return null;
  }
}

export class UserStore implements Store {
  readonly storeName = 'user';
  readonly root: UserStoreRoot;
  readonly logger = new Logger('user', 'info');
  readonly updateCaller: ScheduledCaller;
  token = '';
  user: UserData | null = null;
  private readonly http: HttpFetch;

  constructor(root: UserStoreRoot, http: HttpFetch = pluginFetch) {
    this.root = root;
    this.http = http;
    makeObservable<UserStore, 'applyToken' | 'applyUser'>(this, {
      token: observable,
      user: observable.ref,
      isLoggedIn: computed,
      isDummyAccount: computed,
      isPremium: computed,
      applyToken: action,
      applyUser: action,
    });
    this.updateCaller = new ScheduledCaller((reason) => this.callUpdate(reason));
  }

  get isLoggedIn(): boolean {
    return this.token !== '' && this.user !== null && typeof this.user.login === 'string' && this.user.login !== '';
  }

  get isDummyAccount(): boolean {
    return this.isLoggedIn && this.user?.email == null;
  }

  get isPremium(): boolean {
    return !!this.user?.subscriptions.some((s) => s.status === 'active' || s.status === 'pending-cancel');
  }

  private applyToken(token: string): void {
    this.token = token;
  }

  private applyUser(user: UserData | null): void {
    this.user = user;
  }

  setToken(token: string | null): void {
    const text = token ?? '';
    Logger.addSecret(text);
    KeyValueStorage.setString(StorageKeys.userToken, text);
    this.applyToken(text);
  }

  setUser(user: UserData | null): void {
    // The login code signs in on its own.
    Logger.addSecret(user?.login);
    KeyValueStorage.setObj(StorageKeys.userUser, user);
    this.applyUser(user);
  }

  // --- store protocol ---

  async init(): Promise<void> {
    const token = KeyValueStorage.getString(StorageKeys.userToken, '') ?? '';
    Logger.addSecret(token);
    this.applyToken(token);
    const user = readStoredUser();
    Logger.addSecret(user?.login);
    this.applyUser(user);
  }

  async postinit(): Promise<void> {
    this.updateCaller.start();
    const first = this.update('init').catch(() => {
      // Reported by the caller's give-up line.
    });
    let timer: ReturnType<typeof setTimeout> | undefined;
    await Promise.race([first, new Promise<void>((r) => (timer = setTimeout(r, INIT_WAIT_MS)))]);
    clearTimeout(timer);
  }

  async terminate(): Promise<void> {
    this.updateCaller.stop();
  }

  async reset(): Promise<void> {
    KeyValueStorage.delete(StorageKeys.userToken);
    KeyValueStorage.delete(StorageKeys.userUser);
    await this.init();
    await this.postinit();
  }

  async onInfoUpdate(info: unknown): Promise<void> {
    if (info !== null && typeof info === 'object' && 'user' in info) {
      this.setUser((info as { user: UserData | null }).user ?? null);
    }
  }

  // --- the service API ---

  async request<S extends ApiSchema>(schema: S, path: string, body: ApiRequest<S>): Promise<ApiResponse<S>> {
    let parsed = false;
    try {
      const checked = schema.request.safeParse(body);
      if (!checked.success) throw new ValidationError('request', path, checked.error);
      const headers: Record<string, string> = {
        'Content-Type': 'application/json',
        'X-App-Language': this.root.i18n.currentLanguage,
      };
      if (this.token !== '') headers.authorization = `Bearer ${this.token}`;
      const res = await this.http(AppSettings.apiEndpoint + path, {
        method: 'POST',
        headers,
        body: JSON.stringify(body),
      });
      const text = res.text();
      let reply: unknown;
      try {
        reply = JSON.parse(text);
        parsed = true;
      } catch {
        this.logger.error(`Server returned non-JSON response (${res.status}):`, text.slice(0, 200));
        throw new ApiError('server_error', SERVER_ERROR_MESSAGE, { status: res.status });
      }
      const error = apiErrorSchema.safeParse(reply);
      if (error.success) throw new ApiError(error.data.code, error.data.message, error.data.data);
      const result = schema.response.safeParse(reply);
      if (!result.success) throw new ValidationError('reply', path, result.error);
      return result.data as ApiResponse<S>;
    } catch (error) {
      if (!(error instanceof ApiError)) {
        this.logger.error('Request error:', error);
        this.logger.error(parsed ? failedPaths(error) : 'null');
      }
      throw error;
    }
  }

  update(reason: string): Promise<void> {
    return this.updateCaller.call(reason);
  }

  async callUpdate(reason: string): Promise<void> {
    const metadata = await this.root.getMetadata(false);
    // The token this request carries (request reads it before its first wait).
    const carried = this.token;
    try {
      const reply = await this.request(apiInfosSchema, '/infos', { reason, ...metadata });
      await this.root.onInfoUpdate(reply);
      this.logger.log(`Successful update with reason "${reason}"`);
    } catch (error) {
      if (!(error instanceof ApiError)) throw error;
      if (error.code === 'invalid_session_token') {
        // A second expiry without a token is the service's fault; stop there.
        if (reason.endsWith('/retry')) throw error;
        // A sign-in while this request was out holds a newer token: that one stays.
        if (this.token === carried) {
          this.root.toast.warn('Session expired. Please log in again.', FIXED_TEXT_LANG);
          this.setToken(null);
        }
        return this.callUpdate(`${reason}/retry`);
      }
      if (error.code === 'server_error') {
        this.logger.warn(`Server unavailable during update (reason: ${reason})`);
        return;
      }
      throw error;
    }
  }

  // --- account operations ---

  async login(username: string, password: string): Promise<string> {
    const { token } = await this.request(apiLoginSchema, '/login', { username, password });
    this.logger.debug('Login succeeded; a token came back');
    this.setToken(token);
    await this.update('login');
    return token;
  }

  async logout(): Promise<void> {
    await this.request(apiLogoutSchema, '/logout', {});
    this.setToken(null);
    this.setUser(null);
    // The account is cleared by now, so the refresh runs even when the key pair step fails.
    let keypairFailure: { error: unknown } | null = null;
    try {
      await (this.root.vpn as VpnSettingsTarget | null | undefined)?.updateSettings?.({
        reason: 'userLogout',
        keypair: null,
      });
    } catch (error) {
      keypairFailure = { error };
    }
    await this.update('logout');
    if (keypairFailure) throw keypairFailure.error;
  }

  async forgotPassword(email: string): Promise<ApiResponse<typeof apiForgotPasswordSchema>> {
    return this.request(apiForgotPasswordSchema, '/forgot-password', { email });
  }

  async resetPassword(token: string, password: string): Promise<ApiResponse<typeof apiResetPasswordSchema>> {
    const reply = await this.request(apiResetPasswordSchema, '/reset-password', { token, password });
    if (reply.token) {
      this.setToken(reply.token);
      await this.update('reset-password');
    }
    return reply;
  }

  async changePassword(
    currentPassword: string,
    newPassword: string,
  ): Promise<ApiResponse<typeof apiChangePasswordSchema>> {
    const reply = await this.request(apiChangePasswordSchema, '/change-password', {
      current_password: currentPassword,
      new_password: newPassword,
    });
    await this.update('change-password');
    return reply;
  }

  async assignEmail(email: string, password: string): Promise<ApiResponse<typeof apiAssignEmailSchema>> {
    const reply = await this.request(apiAssignEmailSchema, '/assign-email', { email, password });
    await this.update('assign-email');
    return reply;
  }
}
