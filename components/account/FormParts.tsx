import type { ReactNode } from 'react';
import { Spacing } from '../../theme';
import type { ColorRole } from '../../theme';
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
