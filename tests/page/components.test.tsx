import { act, fireEvent, render, renderHook, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { useDebounce, useToggleValue } from '../../components/hooks';
import { Logo, logoHeight } from '../../components/Logo';
import { OptionSheet, optionSheetSnapPoint } from '../../components/OptionSheet';
import { PasswordInput } from '../../components/PasswordInput';
import { SettingsSwitchRow } from '../../components/SettingsRows';
import { BottomSheetModalProvider } from '../../components/SheetModal';
import { ThemedButton } from '../../components/ThemedButton';
import { MdPowerSettingsNew } from 'react-icons/md';
import { deepEqual } from '../../services/deepEqual';
import { ThemeProvider } from '../../theme';

describe('deepEqual', () => {
  const config = {
    private_key: 'k',
    endpoint: '1.2.3.4:51820',
    addresses: ['10.0.0.2/32'],
    mtu: 1420,
    keepalive: null,
  };
  const reordered = {
    mtu: 1420,
    keepalive: null,
    addresses: ['10.0.0.2/32'],
    endpoint: '1.2.3.4:51820',
    private_key: 'k',
  };
  it.each([
    [config, reordered, true],
    [{ a: [1, 2] }, { a: [2, 1] }, false],
    [null, {}, true],
    [[], {}, true],
    [null, [], true],
    [{ a: undefined }, {}, false],
    [1, '1', false],
    [NaN, NaN, false],
    [{ a: { b: [{ c: 1 }] } }, { a: { b: [{ c: 1 }] } }, true],
    [{ a: 1 }, { a: 1, b: 2 }, false],
    [null, undefined, false],
  ])('deepEqual(%j, %j) is %s', (a, b, expected) => {
    expect(deepEqual(a, b)).toBe(expected);
  });
});

describe('OptionSheet', () => {
  it.each([
    [1, 157],
    [3, 271],
    [5, 385],
    [6, '75%'],
    [10, '75%'],
  ])('with %i options snaps at %s', (n, snap) => {
    expect(optionSheetSnapPoint(n)).toBe(snap);
  });

  it('marks the selected row, and a press selects then closes', () => {
    const onSelect = vi.fn();
    const onClose = vi.fn();
    const options = [
      { key: 'light', label: 'Light' },
      { key: 'dark', label: 'Dark' },
      { key: 'system', label: 'System' },
    ];
    render(
      <BottomSheetModalProvider>
        <OptionSheet
          visible
          title="Select Theme"
          options={options}
          selectedKey="dark"
          onSelect={onSelect}
          onClose={onClose}
        />
      </BottomSheetModalProvider>,
    );
    expect(screen.getByRole('dialog').dataset.snapPoint).toBe('271');
    expect(screen.getByText('Dark').closest('[role=button]')?.getAttribute('aria-selected')).toBe('true');
    expect(screen.getAllByLabelText('Selected')).toHaveLength(1);
    fireEvent.click(screen.getByText('System'));
    expect(onSelect).toHaveBeenCalledWith('system');
    expect(onClose).toHaveBeenCalledOnce();
    fireEvent.click(screen.getByTestId('sheet-backdrop'));
    fireEvent.click(screen.getByLabelText('Close modal'));
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(onClose).toHaveBeenCalledTimes(4);
  });
});

describe('hooks', () => {
  it('useDebounce runs once with the last arguments and the latest function', () => {
    vi.useFakeTimers();
    try {
      const calls: string[] = [];
      const { result, rerender } = renderHook(({ tag }) => useDebounce((x: string) => calls.push(`${tag}:${x}`), 50), {
        initialProps: { tag: 'a' },
      });
      const caller = result.current;
      act(() => {
        result.current('1');
        vi.advanceTimersByTime(10);
        result.current('2');
        vi.advanceTimersByTime(20);
        result.current('3');
      });
      rerender({ tag: 'b' });
      expect(result.current).toBe(caller);
      act(() => void vi.advanceTimersByTime(49));
      expect(calls).toEqual([]);
      act(() => void vi.advanceTimersByTime(1));
      expect(calls).toEqual(['b:3']);
    } finally {
      vi.useRealTimers();
    }
  });

  it('useToggleValue keeps one holder for the component life', () => {
    const { result, rerender } = renderHook(() => useToggleValue());
    const holder = result.current;
    holder.toggle();
    expect(holder.value).toBe(true);
    holder.disable();
    holder.set(true);
    rerender();
    expect(result.current).toBe(holder);
    expect(result.current.value).toBe(true);
  });
});

describe('controls', () => {
  it('PasswordInput starts hidden and flips on each press', () => {
    render(<PasswordInput value="hunter2" onChangeText={() => {}} />);
    const field = screen.getByPlaceholderText('Enter password') as HTMLInputElement;
    expect(field.type).toBe('password');
    fireEvent.click(screen.getByLabelText('Show password'));
    expect(field.type).toBe('text');
    fireEvent.click(screen.getByLabelText('Hide password'));
    expect(field.type).toBe('password');
  });

  it('a disabled ThemedButton ignores presses at half opacity', () => {
    const onClick = vi.fn();
    render(
      <ThemedButton disabled onClick={onClick}>
        Go
      </ThemedButton>,
    );
    fireEvent.click(screen.getByText('Go'));
    expect(onClick).not.toHaveBeenCalled();
    expect(screen.getByText('Go').style.opacity).toBe('0.5');
  });

  it('Logo keeps its aspect and picks its colour from variant and mode', () => {
    expect(logoHeight(120)).toBeCloseTo(32.65, 2);
    const colour = (variant?: 'inverted' | 'light', forced: 'dark' | 'light' = 'dark') => {
      const { container, unmount } = render(
        <ThemeProvider forcedMode={forced}>
          <Logo variant={variant} />
        </ThemeProvider>,
      );
      const fill = container.querySelector('path')?.getAttribute('fill');
      unmount();
      return fill;
    };
    expect(colour()).toBe('#FFFFFF');
    expect(colour('inverted')).toBe('#000000');
    expect(colour(undefined, 'light')).toBe('#000000');
    expect(colour('light', 'light')).toBe('#FFFFFF');
  });
});

describe('the start-at-sign-in row', () => {
  const row = (value: boolean | null, onToggle = vi.fn()) => (
    <SettingsSwitchRow icon={MdPowerSettingsNew} title="Autostart app on boot" value={value} onToggle={onToggle} />
  );

  it('is a switch named by its title that takes the focus itself and turns on Space', () => {
    const onToggle = vi.fn();
    const view = render(row(false, onToggle));
    const sw = screen.getByRole('switch', { name: 'Autostart app on boot', checked: false });
    expect(sw.tabIndex).toBe(0);
    expect(screen.queryByRole('button')).toBeNull();
    fireEvent.keyDown(sw, { key: ' ' });
    fireEvent.click(sw);
    expect(onToggle).toHaveBeenCalledTimes(2);
    view.rerender(row(true, onToggle));
    expect(screen.getByRole('switch', { name: 'Autostart app on boot', checked: true })).toBe(sw);
  });

  it('before the first read is a row button of that name', () => {
    render(row(null));
    expect(screen.queryByRole('switch')).toBeNull();
    expect(screen.getByRole('button', { name: 'Autostart app on boot' })).toBeTruthy();
  });
});
