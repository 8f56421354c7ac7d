import { fireEvent } from '@testing-library/react';
import { expect } from 'vitest';
import { focusableIn } from '../../components/modalLayer';

// Shift+Tab as browsers name it, and as WebKitGTK does (after GTK's ISO_Left_Tab).
const SHIFT_TABS = [
  { key: 'Tab', code: 'Tab' },
  { key: 'Unidentified', code: 'Tab' },
];

/**
 * Tab on the dialog's last control goes to its first, Shift+Tab on the first to the last,
 * and nothing outside its layer, `opener` included, can take the focus while it is open.
 */
export function expectFocusKeptIn(dialog: HTMLElement, opener: HTMLElement): void {
  const items = focusableIn(dialog);
  const [first, last] = [items[0]!, items[items.length - 1]!];
  expect(first).not.toBe(last);
  last.focus();
  fireEvent.keyDown(last, { key: 'Tab', code: 'Tab' });
  expect(document.activeElement).toBe(first);
  for (const keys of SHIFT_TABS) {
    first.focus();
    fireEvent.keyDown(first, { ...keys, shiftKey: true });
    expect(document.activeElement, `Shift+${keys.key}`).toBe(last);
  }
  expect(opener.closest('[inert]')).not.toBeNull();
  const layer = dialog.closest('[data-modal-layer]')!;
  expect(focusableIn(document.body).filter((el) => !layer.contains(el))).toEqual([]);
}
