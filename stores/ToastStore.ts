import { Toast, type ToastType } from '../components/Toast';
import type { Store } from './types';

export class ToastStore implements Store {
  readonly storeName = 'toast';
  readonly root: unknown;

  constructor(root: unknown) {
    this.root = root;
  }

  async init(): Promise<void> {}

  show({ type, title, text }: { type: ToastType; title?: string; text: string }): void {
    Toast.show({ type, title: title ?? '', text });
  }

  error(text: string): void {
    this.show({ type: 'error', text });
  }

  info(text: string): void {
    this.show({ type: 'info', text });
  }

  warn(text: string): void {
    this.show({ type: 'warn', text });
  }

  success(text: string): void {
    this.show({ type: 'success', text });
  }
}
