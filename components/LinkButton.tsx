import type { IconType } from 'react-icons';
import { MdOpenInNew } from 'react-icons/md';
import { openUrl } from '../services/openUrl';
import { IconSize, Spacing, useTheme } from '../theme';
import { ThemedText } from './ThemedText';

export interface LinkButtonProps {
  icon: IconType;
  title: string;
  subtitle: string;
  url: string;
  rightIcon?: IconType;
}

export function LinkButton({ icon: Icon, title, subtitle, url, rightIcon: Right = MdOpenInNew }: LinkButtonProps) {
  const { colors } = useTheme();
  return (
    <button
      type="button"
      data-url={url}
      onClick={() => void openUrl(url)}
      style={{
        display: 'flex',
        flexDirection: 'row',
        alignItems: 'center',
        gap: Spacing.X6,
        width: '100%',
        padding: Spacing.X8,
        marginBottom: Spacing.X4,
        border: 'none',
        borderRadius: Spacing.X6,
        background: colors.backgroundSecondary,
        cursor: 'pointer',
        textAlign: 'left',
      }}
    >
      <Icon size={IconSize.X6} color={colors.primary} style={{ flexShrink: 0 }} />
      <span style={{ flex: 1, display: 'flex', flexDirection: 'column' }}>
        <ThemedText fontFamily="bold">{title}</ThemedText>
        <ThemedText size="F12" color="textSecondary">
          {subtitle}
        </ThemedText>
      </span>
      <Right size={IconSize.X5} color={colors.textSecondary} style={{ flexShrink: 0 }} />
    </button>
  );
}

export function SectionTitle({ children }: { children: string }) {
  return (
    <ThemedText size="F18" fontFamily="bold" style={{ display: 'block', margin: `${Spacing.X12}px 0 ${Spacing.X6}px` }}>
      {children}
    </ThemedText>
  );
}
