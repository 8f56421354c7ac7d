import type { ReactNode } from 'react';
import type { IconType } from 'react-icons';
import { MdChevronRight } from 'react-icons/md';
import { IconSize, Spacing, useTheme, type ColorRole } from '../theme';
import { ThemedText } from './ThemedText';

export function SettingsSection({ title, children }: { title: string; children?: ReactNode }) {
  const { colors } = useTheme();
  return (
    <section style={{ marginBottom: Spacing.X12 }}>
      <ThemedText
        size="F12"
        fontFamily="semiBold"
        color="textSecondary"
        style={{ display: 'block', textTransform: 'uppercase', margin: `0 0 ${Spacing.X4}px ${Spacing.X4}px` }}
      >
        {title}
      </ThemedText>
      <div style={{ background: colors.backgroundSecondary, borderRadius: Spacing.X6, overflow: 'hidden' }}>
        {children}
      </div>
    </section>
  );
}

export interface SettingsRowProps {
  icon: IconType;
  title: string;
  onPress?: () => void;
  right?: ReactNode;
  testId?: string;
}

export function SettingsRow({ icon: Icon, title, onPress, right, testId }: SettingsRowProps) {
  const { colors } = useTheme();
  return (
    <div
      role="button"
      tabIndex={0}
      data-testid={testId}
      onClick={onPress}
      onKeyDown={(e) => {
        if (e.key === 'Enter' || e.key === ' ') onPress?.();
      }}
      style={{
        display: 'flex',
        flexDirection: 'row',
        alignItems: 'center',
        gap: Spacing.X6,
        padding: `${Spacing.X6}px ${Spacing.X8}px`,
        minHeight: IconSize.X11,
        boxSizing: 'border-box',
        borderBottom: `1px solid ${colors.backgroundTertiary}`,
        cursor: 'pointer',
      }}
    >
      <Icon size={IconSize.X6} color={colors.textPrimary} style={{ flexShrink: 0 }} />
      <ThemedText size="F16" style={{ flex: 1 }}>
        {title}
      </ThemedText>
      {right}
    </div>
  );
}

export function SettingsValueRow({
  value,
  valueColor = 'textSecondary',
  ...row
}: SettingsRowProps & { value?: string | null; valueColor?: ColorRole }) {
  const { colors } = useTheme();
  return (
    <SettingsRow
      {...row}
      right={
        <span style={{ display: 'flex', alignItems: 'center', gap: Spacing.X2 }}>
          {value ? (
            <ThemedText color={valueColor} data-testid={row.testId ? `${row.testId}-value` : undefined}>
              {value}
            </ThemedText>
          ) : null}
          <MdChevronRight size={IconSize.X6} color={colors.textSecondary} />
        </span>
      }
    />
  );
}

export function SettingsSwitchRow({
  value,
  onToggle,
  ...row
}: Omit<SettingsRowProps, 'onPress' | 'right'> & { value: boolean | null; onToggle: () => void }) {
  const { colors } = useTheme();
  const track = value ? colors.textPrimary : colors.textTertiary;
  return (
    <SettingsRow
      {...row}
      onPress={onToggle}
      right={
        value === null ? null : (
          <span
            role="switch"
            aria-checked={value}
            data-testid={row.testId ? `${row.testId}-switch` : undefined}
            style={{
              position: 'relative',
              width: 44,
              height: 24,
              borderRadius: 12,
              background: track,
              transition: 'background 150ms',
              flexShrink: 0,
            }}
          >
            <span
              style={{
                position: 'absolute',
                top: 2,
                left: value ? 22 : 2,
                width: 20,
                height: 20,
                borderRadius: 10,
                background: colors.backgroundPrimary,
                transition: 'left 150ms',
              }}
            />
          </span>
        )
      }
    />
  );
}
