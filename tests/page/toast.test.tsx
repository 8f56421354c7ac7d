import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { Toast, ToastManager, hasToastInstance } from '../../components/Toast';
import { ToastStore } from '../../stores/ToastStore';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

const toasts = () => screen.queryAllByTestId('toast');
const store = new ToastStore(null);

describe('toasts', () => {
  it('merges repeats into one toast with a counter that lives a full duration after the last', () => {
    render(<ToastManager />);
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
    render(<ToastManager />);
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

  it('keeps a long-pressed toast until an equal one replaces it and times out', () => {
    render(<ToastManager />);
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
    render(<ToastManager />);
    act(() => store.info('tap'));
    fireEvent.pointerDown(screen.getByTestId('toast'));
    act(() => void vi.advanceTimersByTime(200));
    fireEvent.pointerUp(screen.getByTestId('toast'));
    act(() => void vi.advanceTimersByTime(5000));
    expect(toasts()).toHaveLength(0);
  });

  it('warns and drops a toast without a manager, and warns on a second manager', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    expect(hasToastInstance()).toBe(false);
    Toast.show({ title: '', text: 'lost', type: 'info' });
    expect(warn).toHaveBeenCalledWith('Toast instance not initialized. Create the ToastManager first.');
    const first = render(<ToastManager />);
    render(<ToastManager />);
    expect(warn).toHaveBeenCalledWith('Toast instance already exists. This should not happen.');
    first.unmount();
    act(() => store.info('to the newer one'));
    expect(toasts()).toHaveLength(1);
  });
});
