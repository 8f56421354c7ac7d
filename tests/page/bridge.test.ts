import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { Channel, invoke, listen, NOT_IN_PROGRAM } from '../../services/velto';
import { fetch } from '../../services/velto/http';
import { updater, type DownloadEvent } from '../../services/velto/plugins';
import { detectVelto } from '../../services/platform';

type Handler = (cmd: string, args: Record<string, unknown>) => unknown;

/** A stand-in for the shell's internals object, recording every call. */
function fakeShell(handler: Handler) {
  const callbacks = new Map<number, (payload: unknown) => void>();
  let next = 1;
  const calls: [string, Record<string, unknown>][] = [];
  window.__VELTO_INTERNALS__ = {
    invoke: vi.fn(async (cmd: string, args: unknown = {}) => {
      calls.push([cmd, args as Record<string, unknown>]);
      return handler(cmd, args as Record<string, unknown>);
    }),
    transformCallback: (fn) => {
      callbacks.set(next, fn);
      return next++;
    },
    unregisterCallback: (id) => void callbacks.delete(id),
  };
  return { calls, callbacks, run: (id: number, payload: unknown) => callbacks.get(id)?.(payload) };
}

beforeEach(() => delete window.__VELTO_INTERNALS__);
afterEach(() => delete window.__VELTO_INTERNALS__);

describe('bridge client', () => {
  it('resolves with the answer and rejects with the plain native text', async () => {
    fakeShell((cmd) => {
      if (cmd === 'vpn_connect') return 'Connected';
      throw 'Command timed out';
    });
    await expect(invoke('vpn_connect')).resolves.toBe('Connected');
    await expect(invoke('vpn_get_status')).rejects.toBe('Command timed out');
  });

  it('rejects with a plain text outside the program window', async () => {
    await expect(invoke('vpn_connect')).rejects.toBe(NOT_IN_PROGRAM);
  });

  it.each([
    [{ __VELTO__: true }, true],
    [{ __VELTO_INTERNALS__: {} }, true],
    [{ __VELTO__: 'yes' }, false],
    [{}, false],
  ])('detects the program window from %j', (win, expected) => {
    expect(detectVelto(win as unknown as Window)).toBe(expected);
  });

  it('listens through the event plug-in and unlistens with the event id', async () => {
    const shell = fakeShell((cmd) => (cmd === 'plugin:event|listen' ? 41 : null));
    const seen: unknown[] = [];
    const stop = await listen<{ connected: boolean }>('vpn-daemon-connection', (e) => seen.push(e.payload));
    const [cmd, args] = shell.calls[0] ?? [];
    expect(cmd).toBe('plugin:event|listen');
    expect(args).toMatchObject({ event: 'vpn-daemon-connection', target: { kind: 'Any' } });
    shell.run(args?.handler as number, { event: 'vpn-daemon-connection', id: 41, payload: { connected: true } });
    expect(seen).toEqual([{ connected: true }]);
    await stop();
    expect(shell.calls.at(-1)).toEqual(['plugin:event|unlisten', { event: 'vpn-daemon-connection', eventId: 41 }]);
    expect(shell.callbacks.size).toBe(0);
  });

  it('passes channels as their callback reference', async () => {
    const shell = fakeShell((cmd, args) => {
      if (cmd !== 'plugin:updater|download_and_install') return null;
      const id = Number(String(args.onEvent).replace('__CHANNEL__:', ''));
      shell.run(id, { event: 'Started', data: { contentLength: 10 } });
      shell.run(id, { event: 'Finished' });
      return null;
    });
    const events: DownloadEvent[] = [];
    await updater.downloadAndInstall({ rid: 5, version: '1.15.0' }, (e) => events.push(e));
    expect(events.map((e) => e.event)).toEqual(['Started', 'Finished']);
    expect(shell.callbacks.size).toBe(0);
    expect(JSON.stringify({ ch: new Channel() })).toMatch(/^\{"ch":"__CHANNEL__:\d+"\}$/);
  });

  it('fetch runs the HTTP plug-in request, send and body read', async () => {
    const shell = fakeShell((cmd) => {
      switch (cmd) {
        case 'plugin:http|fetch':
          return 7;
        case 'plugin:http|fetch_send':
          return {
            status: 200,
            statusText: 'OK',
            url: 'http://127.0.0.1:8787/api/v1/infos',
            headers: [['content-type', 'application/json']],
            rid: 7,
          };
        case 'plugin:http|fetch_read_body':
          return btoa(String.fromCharCode(...new TextEncoder().encode('{"ok":"ä"}')));
        default:
          throw `Command ${cmd} not found`;
      }
    });
    const reply = await fetch('http://127.0.0.1:8787/api/v1/infos', {
      method: 'post',
      headers: { 'X-App-Language': 'en' },
      body: '{}',
    });
    expect(reply.status).toBe(200);
    expect(reply.ok).toBe(true);
    expect(JSON.parse(reply.text())).toEqual({ ok: 'ä' });
    expect(shell.calls.map((c) => c[0])).toEqual([
      'plugin:http|fetch',
      'plugin:http|fetch_send',
      'plugin:http|fetch_read_body',
    ]);
    expect(shell.calls[0]?.[1]).toEqual({
      clientConfig: {
        method: 'POST',
        url: 'http://127.0.0.1:8787/api/v1/infos',
        headers: [['X-App-Language', 'en']],
        data: '{}',
      },
    });
    expect(shell.calls[1]?.[1]).toEqual({ rid: 7 });
  });

  it('fetch rejects with the plug-in text and cancels on abort', async () => {
    fakeShell((cmd) => {
      if (cmd === 'plugin:http|fetch') throw 'error sending request: connection refused';
      return null;
    });
    await expect(fetch('http://127.0.0.1:1/')).rejects.toBe('error sending request: connection refused');
    let release: (v: unknown) => void = () => {};
    const shell = fakeShell((cmd) => {
      if (cmd === 'plugin:http|fetch') return 3;
      if (cmd === 'plugin:http|fetch_send') return new Promise((r) => (release = r));
      return null;
    });
    const abort = new AbortController();
    const pending = fetch('http://127.0.0.1:8787/', { signal: abort.signal });
    await vi.waitFor(() => expect(shell.calls.map((c) => c[0])).toContain('plugin:http|fetch_send'));
    abort.abort();
    expect(shell.calls.at(-1)).toEqual(['plugin:http|fetch_cancel', { rid: 3 }]);
    release({ status: 499, rid: 3 });
    await expect(pending).rejects.toBeDefined();
  });
});
