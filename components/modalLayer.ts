import { useEffect, useRef, type RefObject } from 'react';

// Sheets, dialogs and modal screens stack up; Escape and Tab belong to the top one only.

interface Layer {
  close: () => void;
  container?: RefObject<HTMLElement | null>;
}

const layers: Layer[] = [];

const FOCUSABLE = [
  'a[href]',
  'button:not([disabled])',
  'input:not([disabled])',
  'select:not([disabled])',
  'textarea:not([disabled])',
  '[tabindex]',
].join(',');

/** What Tab can reach inside `root`, in document order. */
export function focusableIn(root: HTMLElement): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(FOCUSABLE)].filter(
    (el) => el.tabIndex >= 0 && !el.closest('[inert]') && el.style.display !== 'none',
  );
}

function onKeyDown(e: KeyboardEvent): void {
  const top = layers[layers.length - 1];
  if (!top || e.defaultPrevented) return;
  if (e.key === 'Escape') {
    e.preventDefault();
    top.close();
    return;
  }
  const root = top.container?.current;
  if (e.key !== 'Tab' || !root) return;
  const items = focusableIn(root);
  const active = document.activeElement as HTMLElement | null;
  const inside = !!active && root.contains(active);
  const first = items[0];
  const last = items[items.length - 1];
  if (!first || !last) {
    e.preventDefault();
    root.focus();
  } else if (e.shiftKey && (!inside || active === first || active === root)) {
    e.preventDefault();
    last.focus();
  } else if (!e.shiftKey && (!inside || active === last)) {
    e.preventDefault();
    first.focus();
  }
}

function push(layer: Layer): () => void {
  if (layers.length === 0) window.addEventListener('keydown', onKeyDown);
  layers.push(layer);
  return () => {
    const i = layers.indexOf(layer);
    if (i >= 0) layers.splice(i, 1);
    if (layers.length === 0) window.removeEventListener('keydown', onKeyDown);
  };
}

/**
 * While `active`: Escape calls `close`, and with a `container` Tab cycles inside it, focus
 * moves into it (to its `[data-autofocus]` element, else the container) and goes back to
 * where it was once the layer ends.
 */
export function useModalLayer(active: boolean, close: () => void, container?: RefObject<HTMLElement | null>): void {
  const closeRef = useRef(close);
  closeRef.current = close;
  useEffect(() => {
    if (!active) return;
    const before = document.activeElement as HTMLElement | null;
    const pop = push({ close: () => closeRef.current(), container });
    const root = container?.current;
    if (root && !root.contains(document.activeElement)) {
      (root.querySelector<HTMLElement>('[data-autofocus]') ?? root).focus({ preventScroll: true });
    }
    return () => {
      pop();
      // Back to the control that opened it, unless focus has moved on by itself.
      const now = document.activeElement;
      const lost = !now || now === document.body || !now.isConnected || (!!root && root.contains(now));
      if (container && lost && before?.isConnected && before !== document.body) before.focus({ preventScroll: true });
    };
  }, [active, container]);
}
