import './velto/internals';

export function detectVelto(win: Window | undefined = typeof window === 'undefined' ? undefined : window): boolean {
  if (!win) return false;
  return win.__VELTO__ === true || win.__VELTO_INTERNALS__ != null;
}

// Fixed when the code loads: this page only ever runs in a web view.
export const PlatformInfos = Object.freeze({
  isMobile: false,
  isAndroid: false,
  isIOS: false,
  isWeb: true,
  isVelto: detectVelto(),
});

export type PlatformInfosType = typeof PlatformInfos;
