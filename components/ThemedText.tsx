import type { CSSProperties, HTMLAttributes, ReactNode } from 'react';
import { fontFamilyStyles, fontSize, useTheme, type ColorRole, type FontFamilyName, type FontSizeName } from '../theme';

export interface ThemedTextProps extends Omit<HTMLAttributes<HTMLSpanElement>, 'color'> {
  size?: FontSizeName;
  color?: ColorRole;
  fontFamily?: FontFamilyName;
  style?: CSSProperties;
  accessible?: boolean;
  children?: ReactNode;
}

export function ThemedText({
  size = 'F14',
  color = 'textPrimary',
  fontFamily = 'regular',
  style,
  accessible,
  children,
  ...rest
}: ThemedTextProps) {
  const { colors } = useTheme();
  const family = fontFamilyStyles[fontFamily];
  return (
    <span
      {...rest}
      tabIndex={accessible ? (rest.tabIndex ?? 0) : rest.tabIndex}
      style={{
        fontFamily: family.fontFamily,
        fontWeight: 'fontWeight' in family ? Number(family.fontWeight) : undefined,
        fontSize: fontSize[size],
        color: colors[color],
        ...style,
      }}
    >
      {children}
    </span>
  );
}
