import { action, makeObservable, observable } from 'mobx';
import type { Store } from './types';

export type ToastType = 'error' | 'info' | 'warn' | 'success';

export interface ToastRequest {
  title: string;
  text: string;
  type?: ToastType | string;
  duration?: number;
  /** The text's language where it is not the page's. */
  lang?: string;
}

export interface ToastEntry {
  n: number;
  key: string;
  title: string;
  text: string;
  type?: string;
  lang?: string;
  timer: ReturnType<typeof setTimeout> | null;
}

export const TOAST_DURATION_MS = 5000;

let lastKey = 0;
// Keys are creation times; two toasts in one millisecond still need distinct keys.
function nextKey(): string {
  const now = Date.now();
  lastKey = now > lastKey ? now : lastKey + 1;
  return String(lastKey);
}

/** The toasts on screen, oldest first; `ToastManager` draws them. */
export class ToastStore implements Store {
  readonly storeName = 'toast';
  readonly root: unknown;
  entries: readonly ToastEntry[] = [];
  private view: object | null = null;

  constructor(root: unknown) {
    this.root = root;
    makeObservable<this, 'remove'>(this, {
      entries: observable.ref,
      add: action,
      stop: action,
      remove: action,
    });
  }

  async init(): Promise<void> {}

  show({ type, title, text, lang }: { type: ToastType; title?: string; text: string; lang?: string }): void {
    this.add({ type, title: title ?? '', text, lang });
  }

  error(text: string, lang?: string): void {
    this.show({ type: 'error', text, lang });
  }

  info(text: string, lang?: string): void {
    this.show({ type: 'info', text, lang });
  }

  warn(text: string, lang?: string): void {
    this.show({ type: 'warn', text, lang });
  }

  success(text: string, lang?: string): void {
    this.show({ type: 'success', text, lang });
  }

  /**
   * A toast; an equal one on screen is replaced by it, with its count raised. Kept also
   * while no view is mounted yet (the start of the root store), so none is lost.
   */
  add(request: ToastRequest): void {
    const entry: ToastEntry = {
      n: 0,
      key: nextKey(),
      title: request.title ?? '',
      text: request.text,
      type: request.type,
      lang: request.lang,
      timer: null,
    };
    let list = this.entries;
    const same = list.find((e) => e.title === entry.title && e.text === entry.text && e.type === entry.type);
    if (same) {
      entry.n = same.n + 1;
      if (same.timer) clearTimeout(same.timer);
      list = list.filter((e) => e !== same);
    }
    entry.timer = setTimeout(() => this.remove(entry.key), request.duration ?? TOAST_DURATION_MS);
    this.entries = [...list, entry];
  }

  /** Keeps a toast until an equal one replaces it. */
  stop(key: string): void {
    this.entries = this.entries.map((e) => {
      if (e.key !== key || !e.timer) return e;
      clearTimeout(e.timer);
      return { ...e, timer: null };
    });
  }

  /** Called by the one mounted `ToastManager`; the returned call lets go of the store again. */
  attachView(): () => void {
    if (this.view) console.warn('Toast instance already exists. This should not happen.');
    const view = {};
    this.view = view;
    return () => {
      if (this.view === view) this.view = null;
    };
  }

  private remove(key: string): void {
    this.entries = this.entries.filter((e) => e.key !== key);
  }
}
