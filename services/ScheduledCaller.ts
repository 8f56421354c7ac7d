interface Entry {
  reason: string;
  retryCount: number;
  resolve: () => void;
  reject: (error: unknown) => void;
}

function messageOf(error: unknown): string {
  const message = error instanceof Error ? error.message : (error as { message?: unknown } | null)?.message;
  try {
    return JSON.stringify(message ?? error) ?? String(error);
  } catch {
    return String(error);
  }
}

/**
 * Runs one call at a time in the order asked for, retries a failing call with growing
 * delays, and makes a periodic call some minutes after the queue last ran empty.
 */
export class ScheduledCaller {
  readonly baseInterval = 300000;
  readonly intervalVariance = 60000;
  readonly baseRetryDelay = 5000;
  readonly maxRetryDelay = 300000;
  readonly maxRetries = 5;

  private readonly queue: Entry[] = [];
  private isProcessing = false;
  private isStopped = false;
  private timeout: ReturnType<typeof setTimeout> | null = null;
  private readonly callback: (reason: string) => Promise<void>;

  constructor(callback: (reason: string) => Promise<void>) {
    this.callback = callback;
    this.schedule();
  }

  get pending(): number {
    return this.queue.length;
  }

  call(reason: string): Promise<void> {
    return new Promise<void>((resolve, reject) => {
      this.queue.push({ reason, retryCount: 0, resolve, reject });
      this.cancelTimer();
      void this.process();
    });
  }

  start(): void {
    this.isStopped = false;
    this.schedule();
  }

  stop(): void {
    this.isStopped = true;
    this.cancelTimer();
  }

  private cancelTimer(): void {
    if (this.timeout !== null) {
      clearTimeout(this.timeout);
      this.timeout = null;
    }
  }

  private schedule(): void {
    if (this.isStopped) return;
    this.cancelTimer();
    const delay = this.baseInterval + (2 * Math.random() - 1) * this.intervalVariance;
    this.timeout = setTimeout(() => {
      this.timeout = null;
      this.call('scheduled').catch(() => {
        // The give-up is already on the console.
      });
    }, delay);
  }

  private async process(): Promise<void> {
    if (this.isProcessing) return;
    this.isProcessing = true;
    try {
      while (this.queue.length > 0) {
        const entry = this.queue[0]!;
        try {
          await this.callback(entry.reason);
          this.queue.shift();
          entry.resolve();
        } catch (error) {
          entry.retryCount += 1;
          if (entry.retryCount >= this.maxRetries) {
            console.error(`Call failed for reason "${entry.reason}" after ${this.maxRetries} retries. Giving up.`);
            this.queue.shift();
            entry.reject(error);
            continue;
          }
          const base = Math.min(this.baseRetryDelay * 2 ** (entry.retryCount - 1), this.maxRetryDelay);
          const delay = base * (0.9 + Math.random() * 0.2);
          console.warn(
            `Call failed for reason "${entry.reason}": ${messageOf(error)}. ` +
              `Retry #${entry.retryCount}/${this.maxRetries} scheduled in ${delay / 1000}s`,
          );
          await new Promise((r) => setTimeout(r, delay));
        }
      }
    } finally {
      this.isProcessing = false;
    }
    this.schedule();
  }
}
