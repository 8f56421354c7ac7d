import type { ReactNode } from 'react';

/** The web view needs no platform start-up, so it is always done. */
export function usePlatformInit(): boolean {
  return true;
}

export function PlatformInitComponent({ children }: { children?: ReactNode }) {
  return <>{children}</>;
}

/** Orientation locking exists only on tablets; nothing to do in the web view. */
export function useTabletOrientation(): void {}

let installed = false;

/** Makes the page behave like a program window rather than a web page. */
export function installPageEffects(win: Window = window): void {
  if (installed) return;
  installed = true;
  // No web view context menu anywhere in the page.
  win.addEventListener('contextmenu', (event) => event.preventDefault());
  // WebKit counts a list focused by a press as focused for the keyboard; the focus ring of
  // the lists follows the last kind of input instead.
  const root = win.document.documentElement;
  win.addEventListener('keydown', () => root.setAttribute('data-keyboard', ''), true);
  win.addEventListener('pointerdown', () => root.removeAttribute('data-keyboard'), true);
}
