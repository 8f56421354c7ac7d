import { PlatformInfos } from '../services/platform';

export const Spacing = {
  X1: 2,
  X2: 4,
  X3: 6,
  X4: 8,
  X5: 10,
  X6: 12,
  X7: 14,
  X8: 16,
  X9: 18,
  X10: 20,
  X12: 24,
  X16: 32,
  X20: 40,
  X24: 48,
} as const;

export const IconSize = {
  X3: 12,
  X4: 16,
  X5: 20,
  X6: 24,
  X7: 28,
  X10: 40,
  X11: 44,
  X12: 48,
  X16: 64,
  X20: 80,
} as const;

export const BarHeight = { X6: 24, X8: 32, X10: 40, X12: 48, X14: 56, X16: 64, X20: 80 } as const;

export const BorderWidth = { Hairline: 1, Thin: 0.5, Bold: 1, Bolder: 1.5, Thick: 2 } as const;

// Text reads small in the web view at the native sizes, so they are scaled up there.
export const FONT_SCALE = PlatformInfos.isWeb ? 1.2 : 1;

const FONT_STEPS = [9, 10, 11, 12, 14, 16, 18, 20, 24, 28, 32, 34] as const;
type FontStep = `F${(typeof FONT_STEPS)[number]}`;

export const fontSize = Object.fromEntries(
  FONT_STEPS.map((n) => [`F${n}`, Math.round(n * FONT_SCALE * 100) / 100]),
) as Record<FontStep, number>;

export type FontSizeName = keyof typeof fontSize;

export const fontFamilyStyles = {
  regular: { fontFamily: 'Inter-Regular' },
  medium: { fontFamily: 'Inter-Medium' },
  semiBold: { fontFamily: 'Inter-SemiBold' },
  bold: { fontFamily: 'Inter-Bold', fontWeight: '900' },
  mono: { fontFamily: 'SpaceMono' },
} as const;

export type FontFamilyName = keyof typeof fontFamilyStyles;
