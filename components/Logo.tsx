import { useTheme } from '../theme';

// Our own "kalmir" wordmark: straight-cut letters, the counter of the "a" left open by
// the even-odd rule.
const WORDMARK =
  'M54 20L86 20L86 138L150 74L194 74L128 140L198 214L154 214L102 158L86 174L86 214L54 214ZM256 74L344 74L344 214L256 214L224 182L224 106ZM268 106L312 106L312 182L268 182L256 170L256 118ZM374 20L406 20L406 214L374 214ZM436 74L564 74L596 106L596 214L564 214L564 106L532 106L532 214L500 214L500 106L468 106L468 214L436 214ZM626 74L658 74L658 214L626 214ZM626 20L658 20L658 52L626 52ZM688 74L774 74L806 106L806 130L774 130L774 106L720 106L720 214L688 214Z';

export const LOGO_VIEWBOX = { width: 860, height: 234 } as const;

export type LogoVariant = 'light' | 'dark' | 'inverted';

export function logoColor(mode: 'light' | 'dark', color?: string, variant?: LogoVariant): string {
  if (color) return color;
  if (variant === 'light') return '#FFFFFF';
  if (variant === 'dark') return '#000000';
  const white = mode === 'dark';
  return (variant === 'inverted' ? !white : white) ? '#FFFFFF' : '#000000';
}

export function logoHeight(width: number): number {
  return (width * LOGO_VIEWBOX.height) / LOGO_VIEWBOX.width;
}

export function Logo({ width = 120, color, variant }: { width?: number; color?: string; variant?: LogoVariant }) {
  const { mode } = useTheme();
  return (
    <svg
      width={width}
      height={logoHeight(width)}
      viewBox={`0 0 ${LOGO_VIEWBOX.width} ${LOGO_VIEWBOX.height}`}
      role="img"
      aria-label="Kalmir"
    >
      <path d={WORDMARK} fill={logoColor(mode, color, variant)} fillRule="evenodd" />
    </svg>
  );
}
