import { forwardRef, useState, type CSSProperties } from 'react';
import { MdVisibility, MdVisibilityOff } from 'react-icons/md';
import { BarHeight, IconSize, Spacing, fontSize, useTheme } from '../theme';
import { ThemedButton } from './ThemedButton';
import { ThemedTextInput } from './ThemedTextInput';

export interface PasswordInputProps {
  value: string;
  onChangeText: (text: string) => void;
  placeholder?: string;
  /** The field's visible label, its name for assistive technology (else the placeholder). */
  label?: string;
  onSubmitEditing?: () => void;
  autoComplete?: string;
  disabled?: boolean;
  style?: CSSProperties;
}

export const PasswordInput = forwardRef<HTMLInputElement, PasswordInputProps>(function PasswordInput(
  {
    value,
    onChangeText,
    placeholder = 'Enter password',
    label,
    onSubmitEditing,
    autoComplete = 'password',
    disabled = false,
    style,
  },
  ref,
) {
  const { colors } = useTheme();
  const [showing, setShowing] = useState(false);
  return (
    <div style={{ position: 'relative', display: 'flex' }}>
      <ThemedTextInput
        ref={ref}
        value={value}
        onChangeText={onChangeText}
        placeholder={placeholder}
        aria-label={label}
        onSubmitEditing={onSubmitEditing}
        autoComplete={autoComplete === 'password' ? 'current-password' : autoComplete}
        autoCapitalize="none"
        secureTextEntry={!showing}
        editable={!disabled}
        disabled={disabled}
        style={{
          flex: 1,
          border: `1px solid ${colors.backgroundTertiary}`,
          borderRadius: Spacing.X4,
          padding: `0 ${IconSize.X11 + Spacing.X4}px 0 ${Spacing.X12}px`,
          background: colors.backgroundSecondary,
          height: BarHeight.X16,
          fontSize: fontSize.F14,
          boxSizing: 'border-box',
          ...style,
        }}
      />
      <ThemedButton
        variant="text"
        disabled={disabled}
        aria-label={showing ? 'Hide password' : 'Show password'}
        onClick={() => setShowing((s) => !s)}
        style={{
          position: 'absolute',
          right: 4,
          top: 4,
          height: BarHeight.X14,
          borderRadius: 8,
          padding: `0 ${Spacing.X10}px`,
        }}
      >
        {showing ? (
          <MdVisibilityOff size={IconSize.X5} color={colors.textSecondary} />
        ) : (
          <MdVisibility size={IconSize.X5} color={colors.textSecondary} />
        )}
      </ThemedButton>
    </div>
  );
});
