import type { ReactNode } from 'react';
import { Spacing } from '../../theme';
import type { ColorRole } from '../../theme';
import { isPasswordMatch } from '../../services/textChecks';
import { ThemedButton } from '../ThemedButton';
import { ThemedText } from '../ThemedText';

// Pieces the password and e-mail screens share.

export function FieldLabel({ children }: { children: ReactNode }) {
  return (
    <ThemedText
      size="F16"
      fontFamily="bold"
      style={{ marginTop: Spacing.X8, marginBottom: Spacing.X3, display: 'block' }}
    >
      {children}
    </ThemedText>
  );
}

export function Hint({ color, italic = true, children }: { color: ColorRole; italic?: boolean; children: ReactNode }) {
  return (
    <ThemedText
      size="F12"
      color={color}
      style={{ fontStyle: italic ? 'italic' : 'normal', marginTop: Spacing.X2, display: 'block' }}
      role="status"
    >
      {children}
    </ThemedText>
  );
}

// Under a new password once something is typed: the strength rule's complaint, or that it is good.
export function StrengthHint({ password, strength }: { password: string; strength: string | null }) {
  if (password === '') return null;
  return strength ? <Hint color="textError">{strength}</Hint> : <Hint color="primary">Password strength: Good</Hint>;
}

// Under the confirmation once something is typed.
export function MatchHint({ password, confirmation }: { password: string; confirmation: string }) {
  if (confirmation === '') return null;
  return isPasswordMatch(password, confirmation) ? (
    <Hint color="primary">Passwords match</Hint>
  ) : (
    <Hint color="textError">Passwords do not match</Hint>
  );
}

export function SubmitButton({
  disabled,
  onSubmit,
  children,
}: {
  disabled: boolean;
  onSubmit: () => void;
  children: ReactNode;
}) {
  return (
    <ThemedButton
      variant="primary"
      disabled={disabled}
      onClick={onSubmit}
      style={{ marginTop: Spacing.X12, width: '100%' }}
    >
      <ThemedText size="F16" fontFamily="bold" color="textOnPrimary">
        {children}
      </ThemedText>
    </ThemedButton>
  );
}

export function Bullets({ lines }: { lines: string[] }) {
  return (
    <>
      {lines.map((line) => (
        <ThemedText key={line} size="F14" color="textSecondary" style={{ display: 'block', lineHeight: '22px' }}>
          {`\u2022 ${line}`}
        </ThemedText>
      ))}
    </>
  );
}

export function messageOf(error: unknown): string {
  const message = (error as { message?: unknown } | null)?.message;
  return typeof message === 'string' ? message : '';
}
