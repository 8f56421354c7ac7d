import type { CSSProperties, ReactNode } from 'react';
import { Spacing, useTheme } from '../theme';
import { ThemedText } from './ThemedText';

export function InfoCard({
  title,
  children,
  style,
}: {
  title?: ReactNode;
  children?: ReactNode;
  style?: CSSProperties;
}) {
  const { colors } = useTheme();
  return (
    <div
      style={{
        background: colors.backgroundSecondary,
        padding: Spacing.X16,
        borderRadius: Spacing.X4,
        display: 'flex',
        flexDirection: 'column',
        ...style,
      }}
    >
      {title != null && (
        <ThemedText size="F16" fontFamily="bold" style={{ marginBottom: Spacing.X8 }}>
          {title}
        </ThemedText>
      )}
      {children}
    </div>
  );
}
