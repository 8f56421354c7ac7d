import { forwardRef, useState, type ButtonHTMLAttributes, type CSSProperties, type ReactNode } from 'react';
import { IconSize, Spacing, useTheme } from '../theme';

export type ButtonVariant = 'primary' | 'secondary' | 'text';

export interface ThemedButtonProps extends Omit<ButtonHTMLAttributes<HTMLButtonElement>, 'style'> {
  variant?: ButtonVariant;
  disabled?: boolean;
  style?: CSSProperties;
  children?: ReactNode;
}

export const ThemedButton = forwardRef<HTMLButtonElement, ThemedButtonProps>(function ThemedButton(
  { variant = 'primary', disabled = false, style, children, onClick, ...rest },
  ref,
) {
  const { colors } = useTheme();
  const [pressed, setPressed] = useState(false);
  const base: CSSProperties = {
    minHeight: IconSize.X11,
    minWidth: IconSize.X11,
    display: 'flex',
    flexDirection: 'row',
    alignItems: 'center',
    justifyContent: 'center',
    border: 'none',
    cursor: disabled ? 'default' : 'pointer',
    boxSizing: 'border-box',
    color: colors.textPrimary,
    transition: 'opacity 150ms',
  };
  const variants: Record<ButtonVariant, CSSProperties> = {
    primary: {
      padding: Spacing.X12,
      background: colors.primary,
      borderRadius: Spacing.X4,
      color: colors.textOnPrimary,
    },
    secondary: { padding: Spacing.X12, background: colors.backgroundSecondary, borderRadius: Spacing.X4 },
    text: { padding: Spacing.X4, background: 'transparent' },
  };
  const opacity = disabled ? 0.5 : pressed ? 0.2 : 1;
  return (
    <button
      ref={ref}
      type="button"
      {...rest}
      disabled={disabled}
      aria-disabled={disabled || undefined}
      onClick={disabled ? undefined : onClick}
      onPointerDown={() => setPressed(true)}
      onPointerUp={() => setPressed(false)}
      onPointerLeave={() => setPressed(false)}
      style={{ ...base, ...variants[variant], opacity, ...style }}
    >
      {children}
    </button>
  );
});
