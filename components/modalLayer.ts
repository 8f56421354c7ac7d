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

// WebKitGTK names Shift+Tab after GTK's ISO_Left_Tab, "Unidentified"; its code is still "Tab".
const isTab = (e: KeyboardEvent) => e.key === 'Tab' || e.code === 'Tab';

function onKeyDown(e: KeyboardEvent): void {
  const top = layers[layers.length - 1];
  if (!top || e.defaultPrevented) return;
  if (e.key === 'Escape') {
    e.preventDefault();
    top.close();
    return;
  }
  const root = top.container?.current;
  if (!isTab(e) || !root) return;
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

// How many open layers hold each element inert; one the page made inert itself is left alone.
const held = new Map<Element, number>();

/**
 * Makes everything beside `layer` inert, at each level up to the page's root, so neither
 * focus nor the accessibility tree reach what lies below; gives back a release. What the
 * body holds beside the page (the toasts, drawn above every layer) stays live.
 */
function inertAround(layer: HTMLElement): () => void {
  const mine: Element[] = [];
  for (let node: Element = layer; node.parentElement && node.parentElement !== document.body;) {
    const parent: Element = node.parentElement;
    for (const sibling of parent.children) {
      if (sibling === node) continue;
      const count = held.get(sibling);
      if (count === undefined && sibling.hasAttribute('inert')) continue;
      if (count === undefined) sibling.setAttribute('inert', '');
      held.set(sibling, (count ?? 0) + 1);
      mine.push(sibling);
    }
    node = parent;
  }
  return () => {
    for (const el of mine) {
      const count = (held.get(el) ?? 1) - 1;
      if (count > 0) held.set(el, count);
      else {
        held.delete(el);
        el.removeAttribute('inert');
      }
    }
  };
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
 * While `active`: Escape calls `close`, and with a `container` Tab and Shift+Tab cycle inside
 * it, focus moves into it (to its `[data-autofocus]` element, else the container), the rest
 * of the page is inert (from the container's `[data-modal-layer]` ancestor out, so its own
 * backdrop stays live), and focus goes back to where it was once the layer ends.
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
    // After the focus has moved in: an element that turns inert while focused loses it.
    const release = root ? inertAround(root.closest<HTMLElement>('[data-modal-layer]') ?? root) : () => {};
    return () => {
      pop();
      release();
      // Back to the control that opened it, unless focus has moved on by itself.
      const now = document.activeElement;
      const lost = !now || now === document.body || !now.isConnected || (!!root && root.contains(now));
      if (container && lost && before?.isConnected && before !== document.body) before.focus({ preventScroll: true });
    };
  }, [active, container]);
}
