import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { UpdateModal } from '../../components/UpdateModal';
import type { DownloadEvent, UpdateHandle } from '../../services/velto';
import { DesktopUpdateStore, updateInfoUrl, type UpdatePlatform } from '../../stores/DesktopUpdateStore';
import { LocaleStore } from '../../stores/LocaleStore';
import { OtaUpdateStore } from '../../stores/OtaUpdateStore';
import { RootStore } from '../../stores/RootStore';
import { RootStoreProvider } from '../../stores/RootStoreContext';

interface Deferred<T> {
  promise: Promise<T>;
  resolve(value: T): void;
  reject(error: unknown): void;
}

function deferred<T>(): Deferred<T> {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const HANDLE: UpdateHandle = { rid: 1, version: '1.15.0', body: 'Faster connects' };

type InfoReply = { status: number; body?: string } | Error;

/** A scripted updater: each call answers from the script, and every call is recorded. */
class ScriptedPlatform implements UpdatePlatform {
  calls: string[] = [];
  updates: (UpdateHandle | null | Error)[] = [];
  info: InfoReply = { status: 204 };
  urls: string[] = [];
  download: ((emit: (e: DownloadEvent) => void) => Promise<void>) | null = null;
  restartError: Error | null = null;

  async check() {
    this.calls.push('check');
    const next = this.updates.shift() ?? null;
    if (next instanceof Error) throw next;
    return next;
  }
  async downloadAndInstall(update: UpdateHandle, onEvent: (e: DownloadEvent) => void) {
    this.calls.push(`download:${update.version}`);
    if (this.download) await this.download(onEvent);
  }
  async restart() {
    this.calls.push('restart');
    if (this.restartError) throw this.restartError;
  }
  async version() {
    return '1.14.3';
  }
  os() {
    return { platform: 'linux', arch: 'x86_64' };
  }
  async get(url: string) {
    this.urls.push(url);
    const reply = this.info;
    if (reply instanceof Error) throw reply;
    return { status: reply.status, text: () => reply.body ?? '' };
  }
}

function make(platform = new ScriptedPlatform()) {
  return { platform, store: new DesktopUpdateStore({ type: 'main' }, platform) };
}

const flush = () =>
  act(async () => {
    for (let i = 0; i < 10; i++) await Promise.resolve();
  });

beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => {});
});

afterEach(() => {
  vi.useRealTimers();
});

describe('DesktopUpdateStore.check', () => {
  it('offers nothing when the program is current, keeping an earlier version until dismissed', async () => {
    const { platform, store } = make();
    platform.updates = [HANDLE, null];
    await store.check();
    expect(store.available).toBe(true);
    await store.check();
    expect(store.available).toBe(false);
    expect(store.mandatory).toBe(false);
    expect(store.version).toBe('1.15.0');
    store.dismiss();
    expect(store.version).toBeNull();
  });

  it('asks the update information on the website origin with the platform and version', async () => {
    const { platform, store } = make();
    platform.updates = [HANDLE];
    await store.check();
    expect(platform.urls).toEqual([updateInfoUrl('linux', 'x86_64', '1.14.3')]);
    expect(platform.urls[0]).toMatch(
      /\/updates\/com\.anonymous\.kalmir\/velto\/linux-x86_64\?currentVersion=1\.14\.3$/,
    );
    expect(updateInfoUrl('macos', 'arm64', '1')).toMatch(/darwin-aarch64\?/);
    expect(updateInfoUrl('windows', 'x86', '1')).toMatch(/windows-i686\?/);
    expect(updateInfoUrl('freebsd', 'riscv64', '1')).toMatch(/freebsd-riscv64\?/);
  });

  it.each<[string, InfoReply]>([
    ['204', { status: 204 }],
    ['404', { status: 404, body: '{"mandatory":true}' }],
    ['500', { status: 500, body: '{"mandatory":true}' }],
    ['a body that is not JSON', { status: 200, body: '<html>' }],
    ['a network failure', new Error('connection refused')],
    ['mandatory null', { status: 200, body: '{"mandatory":null}' }],
    ['mandatory absent', { status: 200, body: '{"version":"1.15.0"}' }],
    ['mandatory false', { status: 200, body: '{"mandatory":false}' }],
  ])('offers the update as not mandatory on %s', async (_name, reply) => {
    const { platform, store } = make();
    platform.updates = [HANDLE];
    platform.info = reply;
    await store.check();
    expect(store.available).toBe(true);
    expect(store.mandatory).toBe(false);
    expect(store.hasUpdate).toBe(true);
    expect(store.error).toBeNull();
    expect(platform.calls).toEqual(['check']);
  });

  it('records a failed check as the error and stops checking', async () => {
    const { platform, store } = make();
    platform.updates = [new Error('HTTP 500')];
    await store.check();
    expect(store.error).toBe('HTTP 500');
    expect(store.checking).toBe(false);
    expect(store.available).toBe(false);
    // A plain text rejection, as the bridge gives, is kept as it is.
    platform.check = async () => {
      throw 'signature check failed';
    };
    await store.check();
    expect(store.error).toBe('signature check failed');
  });

  it('skips a check while one runs or while a download runs', async () => {
    const { platform, store } = make();
    const answer = deferred<UpdateHandle | null>();
    platform.check = async () => {
      platform.calls.push('check');
      return answer.promise;
    };
    const first = store.check();
    await store.check();
    expect(platform.calls).toEqual(['check']);
    answer.resolve(HANDLE);
    await first;

    const running = deferred<void>();
    platform.download = () => running.promise;
    const download = store.downloadAndInstall();
    expect(store.downloading).toBe(true);
    await store.check();
    await store.downloadAndInstall();
    expect(platform.calls).toEqual(['check', 'download:1.15.0']);
    running.resolve();
    await download;
  });

  it('runs at start and every six hours until terminated', async () => {
    vi.useFakeTimers();
    const { platform, store } = make();
    await store.init();
    await vi.advanceTimersByTimeAsync(0);
    expect(platform.calls).toEqual(['check']);
    await vi.advanceTimersByTimeAsync(21_600_000);
    expect(platform.calls).toEqual(['check', 'check']);
    await store.terminate();
    await vi.advanceTimersByTimeAsync(21_600_000 * 2);
    expect(platform.calls).toHaveLength(2);
  });
});

describe('DesktopUpdateStore download', () => {
  it('follows the progress with an announced size, installs and restarts', async () => {
    const { platform, store } = make();
    platform.updates = [HANDLE];
    await store.check();
    const seen: [number, boolean, boolean][] = [];
    platform.download = async (emit) => {
      emit({ event: 'Started', data: { contentLength: 400 } });
      for (const chunk of [100, 101, 199]) {
        emit({ event: 'Progress', data: { chunkLength: chunk } });
        seen.push([store.downloadProgress, store.downloading, store.installing]);
      }
      emit({ event: 'Finished' });
      seen.push([store.downloadProgress, store.downloading, store.installing]);
    };
    await store.startUpdate();
    expect(seen).toEqual([
      [25, true, false],
      [50, true, false],
      [100, true, false],
      [100, false, true],
    ]);
    expect(store.totalBytes).toBe(400);
    expect(store.downloadedBytes).toBe(400);
    expect(platform.calls).toEqual(['check', 'download:1.15.0', 'restart']);
  });

  it('keeps the percentage at 0 without an announced size until Finished', async () => {
    const { platform, store } = make();
    platform.updates = [HANDLE];
    await store.check();
    const seen: number[] = [];
    platform.download = async (emit) => {
      emit({ event: 'Started', data: { contentLength: null } });
      emit({ event: 'Progress', data: { chunkLength: 5000 } });
      seen.push(store.downloadProgress);
      emit({ event: 'Finished' });
      seen.push(store.downloadProgress);
    };
    await store.startUpdate();
    expect(seen).toEqual([0, 100]);
    expect(store.totalBytes).toBeNull();
    expect(store.downloadedBytes).toBe(5000);
  });

  it.each([
    ['the download', 'signature does not match', false],
    ['the restart', 'cannot restart', true],
  ])(
    'a failure in %s shows the error, keeps the offer and retries from the start',
    async (_where, message, failRestart) => {
      const { platform, store } = make();
      platform.updates = [HANDLE];
      await store.check();
      if (failRestart) platform.restartError = new Error(message);
      else
        platform.download = async (emit) => {
          emit({ event: 'Started', data: { contentLength: 10 } });
          emit({ event: 'Progress', data: { chunkLength: 5 } });
          throw message;
        };
      await store.startUpdate();
      expect(store.error).toBe(message);
      expect([store.downloading, store.installing]).toEqual([false, false]);
      expect([store.available, store.version, store.hasUpdate]).toEqual([true, '1.15.0', true]);

      platform.restartError = null;
      let startedAt = -1;
      platform.download = async (emit) => {
        startedAt = store.downloadProgress;
        expect(store.error).toBeNull();
        emit({ event: 'Started', data: { contentLength: 10 } });
        emit({ event: 'Finished' });
      };
      await store.startUpdate();
      expect(startedAt).toBe(0);
      expect(store.error).toBeNull();
      expect(platform.calls.at(-1)).toBe('restart');
    },
  );

  it('does nothing without an offer', async () => {
    const { platform, store } = make();
    await store.startUpdate();
    expect(platform.calls).toEqual([]);
  });
});

describe('mandatory updates and the modal', () => {
  function mount(store: DesktopUpdateStore) {
    const root = new RootStore('main', new LocaleStore(), new OtaUpdateStore(), { veltoUpdate: () => store }, true);
    return render(
      <RootStoreProvider root={root}>
        <UpdateModal />
      </RootStoreProvider>,
    );
  }

  it('downloads a mandatory update at once; the modal cannot be closed; the program restarts', async () => {
    const { platform, store } = make();
    platform.updates = [HANDLE];
    platform.info = { status: 200, body: '{"mandatory":true}' };
    const running = deferred<void>();
    let emit: (e: DownloadEvent) => void = () => {};
    platform.download = (e) => {
      emit = e;
      return running.promise;
    };
    mount(store);
    await act(() => store.check());
    expect(store.checking).toBe(false);
    expect(store.downloading).toBe(true);
    expect(platform.calls).toEqual(['check', 'download:1.15.0']);

    expect(screen.getByText('Update Required')).toBeTruthy();
    expect(screen.getByTestId('update-modal').dataset.mandatory).toBe('true');
    expect(screen.queryByLabelText('Close')).toBeNull();
    expect(screen.queryByText('Remind Me Later')).toBeNull();
    expect(screen.queryByTestId('update-backdrop')).toBeNull();
    expect(screen.getByText(/This update is required/)).toBeTruthy();
    act(() => emit({ event: 'Started', data: { contentLength: 200 } }));
    act(() => emit({ event: 'Progress', data: { chunkLength: 50 } }));
    expect(screen.getByText('Downloading... 25%')).toBeTruthy();
    fireEvent.keyDown(window, { key: 'Escape' });
    store.dismiss();
    expect(store.available).toBe(true);

    act(() => emit({ event: 'Finished' }));
    expect(screen.getByText('Installing...')).toBeTruthy();
    running.resolve();
    await flush();
    expect(platform.calls).toEqual(['check', 'download:1.15.0', 'restart']);
  });

  // The page was reloaded while its download ran, and that download installed the update: the
  // new document's call is told so and restarts the program, as after its own install.
  const INSTALLED = 'update already installed: version 1.15.0 runs from the next start of the program';

  it.each([
    ['a normal', false],
    ['a mandatory', true],
  ])('%s update that an earlier document installed restarts the program', async (_kind, mandatory) => {
    const { platform, store } = make();
    platform.updates = [HANDLE];
    if (mandatory) platform.info = { status: 200, body: '{"mandatory":true}' };
    platform.download = () => Promise.reject(INSTALLED);
    mount(store);
    await act(() => store.check());
    if (!mandatory) fireEvent.click(screen.getByText('Download & Install'));
    await flush();
    expect(platform.calls).toEqual(['check', 'download:1.15.0', 'restart']);
    expect(store.error).toBeNull();
    expect(screen.queryByTestId('update-error')).toBeNull();
    expect(screen.getByText('Installing...')).toBeTruthy();
  });

  it('a failed restart after that shows its error, and Retry restarts', async () => {
    const { platform, store } = make();
    platform.updates = [HANDLE];
    platform.info = { status: 200, body: '{"mandatory":true}' };
    platform.download = () => Promise.reject(INSTALLED);
    platform.restartError = new Error('cannot restart: out of memory');
    mount(store);
    await act(() => store.check());
    await flush();
    expect(screen.getByTestId('update-error').textContent).toBe('cannot restart: out of memory');
    platform.restartError = null;
    fireEvent.click(screen.getByText('Retry Download'));
    await flush();
    expect(platform.calls).toEqual(['check', 'download:1.15.0', 'restart', 'download:1.15.0', 'restart']);
    expect(screen.queryByTestId('update-error')).toBeNull();
  });

  it('offers a normal update as a sheet that can be put off, except while downloading', async () => {
    const { platform, store } = make();
    platform.updates = [HANDLE];
    mount(store);
    await act(() => store.check());
    expect(screen.getByText('Update Available')).toBeTruthy();
    expect(screen.getByText('v1.15.0')).toBeTruthy();
    expect(screen.getByText('Faster connects')).toBeTruthy();
    // The dialog takes the focus and Tab stays in it: from its last control to its first.
    const dialog = screen.getByRole('dialog', { name: 'Update Available' });
    expect(dialog.contains(document.activeElement)).toBe(true);
    const later = screen.getByText('Remind Me Later').closest('button')!;
    later.focus();
    fireEvent.keyDown(later, { key: 'Tab' });
    expect(document.activeElement).toBe(screen.getByLabelText('Close'));

    const running = deferred<void>();
    platform.download = () => running.promise;
    fireEvent.click(screen.getByText('Download & Install'));
    await flush();
    expect(screen.getByText('Downloading... 0%')).toBeTruthy();
    expect(screen.queryByLabelText('Close')).toBeNull();
    fireEvent.click(screen.getByText('Remind Me Later'));
    fireEvent.click(screen.getByTestId('update-backdrop'));
    expect(store.available).toBe(true);

    running.reject('HTTP 404');
    await flush();
    expect(screen.getByTestId('update-error').textContent).toBe('HTTP 404');
    expect(screen.getByText('Retry Download')).toBeTruthy();
    expect(screen.queryByText('Download & Install')).toBeNull();

    fireEvent.click(screen.getByText('Remind Me Later'));
    expect(store.available).toBe(false);
    expect(screen.queryByTestId('update-modal')).toBeNull();
  });
});
