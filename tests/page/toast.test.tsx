import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import type { ComponentProps } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { RootLayout } from '../../app/_layout';
import { ToastManager } from '../../components/Toast';
import { RootStore } from '../../stores/RootStore';
import { ToastStore } from '../../stores/ToastStore';

let store: ToastStore;
beforeEach(() => {
  vi.useFakeTimers();
  store = new ToastStore(null);
});
afterEach(() => vi.useRealTimers());

const toasts = () => screen.queryAllByTestId('toast');

describe('toasts', () => {
  it('merges repeats into one toast with a counter that lives a full duration after the last', () => {
    render(<ToastManager store={store} />);
    act(() => store.error('Daemon unreachable'));
    act(() => void vi.advanceTimersByTime(2000));
    act(() => store.error('Daemon unreachable'));
    act(() => void vi.advanceTimersByTime(2000));
    act(() => store.error('Daemon unreachable'));
    expect(toasts()).toHaveLength(1);
    expect(screen.getByRole('alert').textContent).toBe('Daemon unreachable [3]');
    act(() => void vi.advanceTimersByTime(4999));
    expect(toasts()).toHaveLength(1);
    act(() => void vi.advanceTimersByTime(1));
    expect(toasts()).toHaveLength(0);
  });

  it('stacks different toasts oldest first; type and title are part of equality', () => {
    render(<ToastManager store={store} />);
    act(() => {
      store.info('one');
      store.warn('two');
      store.success('one');
      store.show({ type: 'error', title: 'Login failed', text: 'one' });
    });
    expect(screen.getAllByRole('alert').map((a) => a.textContent)).toEqual(['one', 'two', 'one', 'Login failed: one']);
    // Drawn into the body, outside the page's root element.
    expect(screen.getByTestId('toast-stack').parentElement).toBe(document.body);
  });

  it('marks a toast with the language it was raised with; one without follows the page', () => {
    render(<ToastManager store={store} />);
    act(() => {
      store.success('Password changed successfully', 'en');
      store.show({ type: 'error', text: 'Fehler: timeout' });
    });
    expect(screen.getAllByRole('alert').map((a) => [a.textContent, a.getAttribute('lang')])).toEqual([
      ['Password changed successfully', 'en'],
      ['Fehler: timeout', null],
    ]);
  });

  it('keeps a long-pressed toast until an equal one replaces it and times out', () => {
    render(<ToastManager store={store} />);
    act(() => store.info('stay'));
    fireEvent.pointerDown(screen.getByTestId('toast'));
    act(() => void vi.advanceTimersByTime(500));
    expect(screen.getByTestId('toast').dataset.stopped).toBe('true');
    act(() => void vi.advanceTimersByTime(60000));
    expect(toasts()).toHaveLength(1);
    act(() => store.info('stay'));
    expect(screen.getByRole('alert').textContent).toBe('stay [2]');
    expect(screen.getByTestId('toast').dataset.stopped).toBeUndefined();
    act(() => void vi.advanceTimersByTime(5000));
    expect(toasts()).toHaveLength(0);
  });

  it('a short press does not stop the timer', () => {
    render(<ToastManager store={store} />);
    act(() => store.info('tap'));
    fireEvent.pointerDown(screen.getByTestId('toast'));
    act(() => void vi.advanceTimersByTime(200));
    fireEvent.pointerUp(screen.getByTestId('toast'));
    act(() => void vi.advanceTimersByTime(5000));
    expect(toasts()).toHaveLength(0);
  });

  it('keeps toasts raised before a view is mounted; warns on a second view', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    render(<ToastManager store={null} />);
    store.info('early');
    expect(toasts()).toHaveLength(0);
    const first = render(<ToastManager store={store} />);
    expect(toasts()).toHaveLength(1);
    render(<ToastManager store={store} />);
    expect(warn).toHaveBeenCalledWith('Toast instance already exists. This should not happen.');
    first.unmount();
    warn.mockClear();
    act(() => store.info('to the newer one'));
    expect(warn).not.toHaveBeenCalled();
    expect(toasts()).toHaveLength(2);
    act(() => void vi.advanceTimersByTime(5000));
    expect(store.entries).toEqual([]);
  });

  it('shows a toast raised while the root store starts, before the first screen', async () => {
    vi.useRealTimers();
    const makeRoot: ComponentProps<typeof RootLayout>['makeRoot'] = (i18n, update) =>
      new RootStore('main', i18n, update, {
        user: (root) => ({
          storeName: 'user',
          init: () => {
            root.toast.error('start failed');
            return new Promise<void>(() => {});
          },
        }),
      });
    const view = render(<RootLayout fontLoader={async () => {}} makeRoot={makeRoot} />);
    await waitFor(() => expect(screen.getByRole('alert').textContent).toBe('start failed'));
    view.unmount();
  });
});
