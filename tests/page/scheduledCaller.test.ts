import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ScheduledCaller } from '../../services/ScheduledCaller';

// Math.random fixed at 0.5: periodic delay exactly 300 s, retry factor exactly 1.0.
beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(Math, 'random').mockReturnValue(0.5);
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
});

function deferred() {
  let resolve!: () => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<void>((res, rej) => ((resolve = res), (reject = rej)));
  return { promise, resolve, reject };
}

describe('ScheduledCaller', () => {
  it('runs one call at a time in call order; each caller waits for its own entry', async () => {
    const log: string[] = [];
    const pending: Record<string, ReturnType<typeof deferred>> = {};
    const caller = new ScheduledCaller((reason) => {
      log.push(`start:${reason}`);
      pending[reason] = deferred();
      return pending[reason].promise.then(() => void log.push(`end:${reason}`));
    });
    const done: string[] = [];
    const a = caller.call('a').then(() => done.push('a'));
    const b = caller.call('b').then(() => done.push('b'));
    await vi.advanceTimersByTimeAsync(0);
    expect(log).toEqual(['start:a']);
    pending.a!.resolve();
    await vi.advanceTimersByTimeAsync(0);
    expect(log).toEqual(['start:a', 'end:a', 'start:b']);
    expect(done).toEqual(['a']);
    pending.b!.resolve();
    await Promise.all([a, b]);
    expect(done).toEqual(['a', 'b']);
  });

  it('retries after about 5, 10, 20, 40 s and gives up after five failures', async () => {
    const times: number[] = [];
    const caller = new ScheduledCaller(async () => {
      times.push(Date.now());
      throw new Error('down');
    });
    const start = Date.now();
    const result = caller.call('login').catch((e: unknown) => e);
    await vi.advanceTimersByTimeAsync(80000);
    const error = await result;
    expect(error).toBeInstanceOf(Error);
    expect((error as Error).message).toBe('down');
    expect(times.map((t) => t - start)).toEqual([0, 5000, 15000, 35000, 75000]);
    const warns = vi.mocked(console.warn).mock.calls.map((c) => String(c[0]));
    expect(warns).toEqual(
      [1, 2, 3, 4].map(
        (n) => `Call failed for reason "login": "down". Retry #${n}/5 scheduled in ${5 * 2 ** (n - 1)}s`,
      ),
    );
    expect(console.error).toHaveBeenCalledWith('Call failed for reason "login" after 5 retries. Giving up.');
  });

  it('keeps the retry delay within plus or minus 10 %', async () => {
    const times: number[] = [];
    const caller = new ScheduledCaller(async () => {
      times.push(Date.now());
      if (times.length < 2) throw new Error('x');
    });
    vi.mocked(Math.random).mockReturnValue(0.999);
    const p = caller.call('r');
    await vi.advanceTimersByTimeAsync(6000);
    await p;
    expect(times[1]! - times[0]!).toBeGreaterThanOrEqual(5490);
    expect(times[1]! - times[0]!).toBeLessThan(5500);
  });

  it('a later entry waits behind a retrying one', async () => {
    let failures = 2;
    const order: string[] = [];
    const caller = new ScheduledCaller(async (reason) => {
      order.push(reason);
      if (reason === 'a' && failures-- > 0) throw new Error('x');
    });
    const both = Promise.all([caller.call('a'), caller.call('b')]);
    await vi.advanceTimersByTimeAsync(20000);
    await both;
    expect(order).toEqual(['a', 'a', 'a', 'b']);
  });

  it('arms the periodic call 240-360 s after the queue ran empty, and only one', async () => {
    const reasons: string[] = [];
    const caller = new ScheduledCaller(async (reason) => void reasons.push(reason));
    await caller.call('init');
    await vi.advanceTimersByTimeAsync(299999);
    expect(reasons).toEqual(['init']);
    await vi.advanceTimersByTimeAsync(1);
    expect(reasons).toEqual(['init', 'scheduled']);
    // A call in between moves the next periodic call.
    await vi.advanceTimersByTimeAsync(100000);
    await caller.call('manual');
    await vi.advanceTimersByTimeAsync(299999);
    expect(reasons).toEqual(['init', 'scheduled', 'manual']);
    await vi.advanceTimersByTimeAsync(1);
    expect(reasons).toEqual(['init', 'scheduled', 'manual', 'scheduled']);
    expect(vi.getTimerCount()).toBe(1);
  });

  it.each([
    [0, 240000],
    [0.75, 330000],
  ])('periodic delay with u=%s is about %i ms', async (u, ms) => {
    vi.mocked(Math.random).mockReturnValue(u);
    const reasons: string[] = [];
    new ScheduledCaller(async (reason) => void reasons.push(reason));
    await vi.advanceTimersByTimeAsync(ms - 1);
    expect(reasons).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(reasons).toEqual(['scheduled']);
  });

  it('stop during a retry wait: the retries go on, no periodic timer follows, later calls still run', async () => {
    let n = 0;
    const reasons: string[] = [];
    const caller = new ScheduledCaller(async (reason) => {
      reasons.push(reason);
      if (reason === 'a' && n++ === 0) throw new Error('x');
    });
    const p = caller.call('a');
    await vi.advanceTimersByTimeAsync(100);
    caller.stop();
    await vi.advanceTimersByTimeAsync(5000);
    await p;
    expect(reasons).toEqual(['a', 'a']);
    expect(vi.getTimerCount()).toBe(0);
    await caller.call('b');
    expect(reasons).toEqual(['a', 'a', 'b']);
    expect(vi.getTimerCount()).toBe(0);
    caller.start();
    expect(vi.getTimerCount()).toBe(1);
  });
});
