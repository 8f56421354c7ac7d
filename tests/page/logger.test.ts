import { autorun } from 'mobx';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { Logger, secretsForTests } from '../../services/logger';
import { LogStore } from '../../stores/LogStore';

afterEach(() => {
  Logger.store = null;
  secretsForTests().clear();
});

async function linkedRing() {
  const ring = new LogStore({ type: 'main' });
  await ring.init();
  return ring;
}

describe('Logger', () => {
  it.each([
    ['debug', '\u001b[90mDBG\u001b[0m'],
    ['log', '\u001b[37mLOG\u001b[0m'],
    ['info', '\u001b[36mINF\u001b[0m'],
    ['warn', '\u001b[33mWRN\u001b[0m'],
    ['error', '\u001b[31mERR\u001b[0m'],
  ] as const)('prints %s through console.log with its colour label', async (level, label) => {
    await linkedRing();
    const out = vi.spyOn(console, 'log').mockImplementation(() => {});
    const warn = vi.spyOn(console, 'warn');
    new Logger('vpn', 'debug')[level]('hello', { n: 1 }, 2);
    expect(out).toHaveBeenCalledWith(`${label} [main]vpn: hello`, { n: 1 }, 2);
    expect(warn).not.toHaveBeenCalled();
  });

  it('records every level but prints only from its own level up', async () => {
    const ring = await linkedRing();
    const out = vi.spyOn(console, 'log').mockImplementation(() => {});
    const logger = new Logger('user', 'info');
    for (const level of ['debug', 'log', 'info', 'warn', 'error'] as const) logger[level](level);
    expect(out.mock.calls.map((c) => String(c[0]).split(': ')[1])).toEqual(['info', 'warn', 'error']);
    expect(ring.logs.map((r) => r.level)).toEqual(['debug', 'log', 'info', 'warn', 'error']);
    logger.setLevel('nonsense');
    logger.debug('now printed');
    expect(out).toHaveBeenCalledTimes(4);
  });

  it('before the ring is linked prints with the bare tag and records nothing', async () => {
    const out = vi.spyOn(console, 'log').mockImplementation(() => {});
    const logger = new Logger('root', 'info');
    logger.info('early');
    logger.debug('dropped');
    expect(out).toHaveBeenCalledOnce();
    expect(String(out.mock.calls[0]?.[0])).toMatch(/ root: early$/);
    const ring = await linkedRing();
    logger.debug('late');
    expect(ring.logs).toHaveLength(1);
    expect(ring.logs[0]).toMatchObject({ tag: '[main]root', source: 'APP', message: 'late' });
    expect(ring.logs[0]).not.toHaveProperty('args');
  });

  it('never lets a registered secret reach the console or the ring', async () => {
    const ring = await linkedRing();
    const out = vi.spyOn(console, 'log').mockImplementation(() => {});
    const token = 'eyJhbGciOiJIUzI1NiJ9.secret-token';
    Logger.addSecret(token);
    new Logger('user', 'info').info(`token ${token}`, { token, nested: [token] }, new Error(`bad ${token}`));
    const everything = JSON.stringify([out.mock.calls, ring.logs, String(ring.logs[0]?.args?.[1])]);
    expect(everything).not.toContain(token);
    expect(everything).toContain('[redacted]');
  });
});

describe('LogStore', () => {
  it('keeps the newest 500 records, dropping the oldest in the same change', async () => {
    const ring = await linkedRing();
    const logger = new Logger('vpn', 'error');
    for (let i = 0; i < 500; i++) logger.debug(`m${i}`);
    const sizes: number[] = [];
    const stop = autorun(() => sizes.push(ring.logs.length));
    logger.debug('m500');
    stop();
    expect(sizes).toEqual([500, 500]);
    expect(ring.logs[0]?.message).toBe('m1');
    expect(ring.logs.at(-1)?.message).toBe('m500');
    const meta = await ring.getMetadata();
    expect(meta).toEqual({
      logCount: 500,
      maxLogs: 500,
      oldestLog: ring.logs[0]?.timestamp,
      newestLog: ring.logs.at(-1)?.timestamp,
    });
    expect(ring.getLogs()).not.toBe(ring.logs);
  });

  it('describes an empty ring without oldest and newest', async () => {
    expect(await (await linkedRing()).getMetadata()).toEqual({ logCount: 0, maxLogs: 500 });
  });
});
