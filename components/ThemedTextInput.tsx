import { forwardRef, type CSSProperties, type InputHTMLAttributes } from 'react';
import { fontFamilyStyles, fontSize, useTheme } from '../theme';

export interface ThemedTextInputProps extends Omit<InputHTMLAttributes<HTMLInputElement>, 'style'> {
  style?: CSSProperties;
  onChangeText?: (text: string) => void;
  onSubmitEditing?: () => void;
  editable?: boolean;
  secureTextEntry?: boolean;
}

export const ThemedTextInput = forwardRef<HTMLInputElement, ThemedTextInputProps>(function ThemedTextInput(
  { style, onChangeText, onSubmitEditing, editable = true, secureTextEntry, onChange, onKeyDown, type, ...rest },
  ref,
) {
  const { colors } = useTheme();
  return (
    <input
      ref={ref}
      type={secureTextEntry ? 'password' : (type ?? 'text')}
      readOnly={!editable}
      {...rest}
      onChange={(e) => {
        onChange?.(e);
        onChangeText?.(e.target.value);
      }}
      onKeyDown={(e) => {
        onKeyDown?.(e);
        if (e.key === 'Enter') onSubmitEditing?.();
      }}
      style={
        {
          color: colors.textPrimary,
          fontFamily: fontFamilyStyles.regular.fontFamily,
          fontSize: fontSize.F14,
          background: 'transparent',
          border: 'none',
          userSelect: 'text',
          '--kalmir-placeholder': colors.textTertiary,
          ...style,
        } as CSSProperties
      }
    />
  );
});
