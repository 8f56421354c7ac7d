import { useId, type KeyboardEvent, type ReactNode } from 'react';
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
  /**
   * The title's language where it is not the page's. The row takes it, since the row is what
   * a screen reader names by the title; a value in another language says so itself.
   */
  titleLang?: string;
  onPress?: () => void;
  right?: ReactNode;
  testId?: string;
  /** The id of what names the row besides its title (its value). */
  labelledBy?: string;
  /** False when a control inside the row takes the focus instead. */
  asControl?: boolean;
  titleId?: string;
}

/** Enter and Space press a control that is no native button. */
export function pressKeys(press?: () => void) {
  return (e: KeyboardEvent) => {
    if (e.key !== 'Enter' && e.key !== ' ') return;
    e.preventDefault();
    press?.();
  };
}

export function SettingsRow({
  icon: Icon,
  title,
  titleLang,
  onPress,
  right,
  testId,
  labelledBy,
  asControl = true,
  titleId,
}: SettingsRowProps) {
  const { colors } = useTheme();
  const ownId = useId();
  const id = titleId ?? ownId;
  // Title and value are named apart, so they are not read as one word.
  const control = asControl
    ? {
        role: 'button',
        tabIndex: 0,
        'aria-labelledby': labelledBy ? `${id} ${labelledBy}` : id,
        'data-focus-ring': 'inset',
        onKeyDown: pressKeys(onPress),
      }
    : {};
  return (
    <div
      {...control}
      lang={titleLang}
      data-testid={testId}
      onClick={onPress}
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
      <ThemedText size="F16" style={{ flex: 1 }} id={id}>
        {title}
      </ThemedText>
      {right}
    </div>
  );
}

export function SettingsValueRow({
  value,
  valueColor = 'textSecondary',
  valueLang,
  ...row
}: SettingsRowProps & { value?: string | null; valueColor?: ColorRole; valueLang?: string }) {
  const { colors } = useTheme();
  const valueId = useId();
  return (
    <SettingsRow
      {...row}
      labelledBy={value ? valueId : undefined}
      right={
        <span style={{ display: 'flex', alignItems: 'center', gap: Spacing.X2 }}>
          {value ? (
            <ThemedText
              color={valueColor}
              id={valueId}
              lang={valueLang}
              data-testid={row.testId ? `${row.testId}-value` : undefined}
            >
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
  const titleId = useId();
  const track = value ? colors.textPrimary : colors.textTertiary;
  // Once drawn, the switch itself takes the focus and the name; the row stays a mouse target.
  return (
    <SettingsRow
      {...row}
      onPress={onToggle}
      titleId={titleId}
      asControl={value === null}
      right={
        value === null ? null : (
          <span
            role="switch"
            aria-checked={value}
            aria-labelledby={titleId}
            tabIndex={0}
            onKeyDown={pressKeys(onToggle)}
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
