import type { CSSProperties, ReactNode } from 'react';
import { useTheme } from '../theme';

export function GradientBackground({ style, children }: { style?: CSSProperties; children?: ReactNode }) {
  const { colors } = useTheme();
  return (
    <div
      style={{
        flex: 1,
        display: 'flex',
        flexDirection: 'column',
        background: `linear-gradient(to bottom, ${colors.backgroundPrimary} 66%, ${colors.backgroundSecondary} 100%)`,
        ...style,
      }}
    >
      {children}
    </div>
  );
}
