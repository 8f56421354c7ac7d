import type { CSSProperties } from 'react';
import { BorderWidth, Spacing, useTheme, type ColorRole } from '../theme';
import { ThemedText } from './ThemedText';

export interface DividerProps {
  vertical?: boolean;
  height?: number;
  color?: string;
  thickness?: number;
  text?: string;
  textColor?: ColorRole;
}

export function Divider({
  vertical = false,
  height = 100,
  color,
  thickness = BorderWidth.Thin,
  text,
  textColor = 'textPrimary',
}: DividerProps) {
  const { colors } = useTheme();
  const lineColor = color ?? colors.divider;
  const segment: CSSProperties = vertical
    ? { flex: 1, borderRight: `${thickness}px solid ${lineColor}` }
    : { flex: 1, borderBottom: `${thickness}px solid ${lineColor}` };
  const row: CSSProperties = {
    display: 'flex',
    flexDirection: vertical ? 'column' : 'row',
    alignItems: 'center',
    justifyContent: 'center',
    alignSelf: vertical ? 'center' : 'stretch',
    height: vertical ? height : undefined,
  };
  return (
    <div style={row} role="separator" aria-orientation={vertical ? 'vertical' : 'horizontal'}>
      <div style={segment} />
      {text != null && (
        <>
          <ThemedText
            color={textColor}
            style={vertical ? { margin: `${Spacing.X2}px 0` } : { margin: `0 ${Spacing.X4}px` }}
          >
            {text}
          </ThemedText>
          <div style={segment} />
        </>
      )}
    </div>
  );
}
